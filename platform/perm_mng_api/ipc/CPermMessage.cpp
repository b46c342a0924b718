/*
 * Turns an operation number, a call number and a list of typed values into a length-prefixed
 * frame, and back. Values are added in order, encode writes them out, and take cuts one frame off
 * a byte buffer and hands its body to decodeBody. The reader then fetches values by index and
 * type, so both sides must agree on their order. Assignment, decoding and destruction overwrite
 * the byte strings held before, and take does the same to the bytes it consumed.
 */
#include "CPermMessage.h"

#include "pub_utility_api/CSecretWipe.h"

namespace tqm_service {

namespace {

void putU16(std::string &out, quint16 v)
{
    out.push_back(char(v >> 8));
    out.push_back(char(v & 0xff));
}

void putU32(std::string &out, quint32 v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(char((v >> shift) & 0xff));
}

quint32 getU32(const unsigned char *p)
{
    // Each byte is widened before its shift: an unsigned char would become a signed int, and a
    // byte of 0x80 or more would run into its sign bit at 24. Bytes 00 00 01 02 give 258.
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

quint16 getU16(const unsigned char *p)
{
    return quint16(quint16(p[0]) << 8 | p[1]);
}

void wipeString(std::string &s)
{
    if (!s.empty())
        tqm_public::CSecretWipe::wipe(&s[0], s.size());
}

} // namespace

CPermMessage::CPermMessage(quint16 operation, quint32 call)
    : m_operation(operation)
    , m_call(call)
{
    // Room for every call's values, so that no byte string is moved (and
    // its old copy left unwiped) as the list grows.
    m_values.reserve(8);
}

CPermMessage &CPermMessage::operator=(const CPermMessage &other)
{
    // Assigning a message to itself must skip the wipe, which would destroy the very strings to be
    // copied. Otherwise the old strings are wiped first, since the vector's assignment may free or
    // reuse their memory.
    if (this != &other) {
        wipe();
        m_operation = other.m_operation;
        m_call = other.m_call;
        m_values = other.m_values;
    }
    return *this;
}

CPermMessage::~CPermMessage()
{
    wipe();
}

void CPermMessage::addInt(qint32 value)
{
    SValue v;
    // The type stays at its default, Int. A negative value is sign-extended here and encode sends
    // its low 32 bits: -1 goes out as ff ff ff ff and comes back as -1.
    v.number = value;
    m_values.push_back(v);
}

void CPermMessage::addInt64(qint64 value)
{
    SValue v;
    v.type = Type::Int64;
    v.number = value;
    m_values.push_back(v);
}

void CPermMessage::addBytes(const std::string &bytes)
{
    // The empty entry goes in first and is filled in place, so no temporary SValue holds a second
    // copy of the bytes.
    m_values.emplace_back();
    m_values.back().type = Type::Bytes;
    m_values.back().bytes = bytes;
}

bool CPermMessage::intAt(int index, qint32 &value) const
{
    // The sign is tested before the cast to size_t, which would turn -1 into a huge index. On
    // false, value keeps what it held; the other two readers work alike.
    if (index < 0 || index >= count() || m_values[std::size_t(index)].type != Type::Int)
        return false;
    value = qint32(m_values[std::size_t(index)].number);
    return true;
}

bool CPermMessage::int64At(int index, qint64 &value) const
{
    if (index < 0 || index >= count() || m_values[std::size_t(index)].type != Type::Int64)
        return false;
    value = m_values[std::size_t(index)].number;
    return true;
}

bool CPermMessage::bytesAt(int index, std::string &bytes) const
{
    if (index < 0 || index >= count() || m_values[std::size_t(index)].type != Type::Bytes)
        return false;
    bytes = m_values[std::size_t(index)].bytes;
    return true;
}

void CPermMessage::encode(std::string &out) const
{
    // out may already hold earlier frames, so the length is patched relative to where this one
    // starts.
    const std::size_t start = out.size();
    putU32(out, 0); // the length, filled in below
    out.push_back(char(kVersion));
    putU16(out, m_operation);
    putU32(out, m_call);
    putU32(out, quint32(m_values.size()));
    for (const SValue &v : m_values) {
        if (v.type == Type::Int) {
            out.push_back('i');
            putU32(out, quint32(v.number));
        } else if (v.type == Type::Int64) {
            out.push_back('l');
            putU32(out, quint32(quint64(v.number) >> 32));
            putU32(out, quint32(quint64(v.number) & 0xffffffffu));
        } else {
            out.push_back('b');
            putU32(out, quint32(v.bytes.size()));
            out.append(v.bytes);
        }
    }
    // The length leaves out its own four bytes. One Int value makes 11 bytes of fixed fields and 5
    // of value, so the length is 16 and the frame 20 bytes.
    const quint32 length = quint32(out.size() - start - kHeaderBytes);
    for (int i = 0; i < 4; ++i)
        out[start + std::size_t(i)] = char((length >> (24 - 8 * i)) & 0xff);
}

CPermMessage::Frame CPermMessage::take(std::string &buffer, std::size_t maxBytes, CPermMessage &out)
{
    if (buffer.size() < std::size_t(kHeaderBytes))
        return Frame::Incomplete;
    const std::size_t length = getU32(reinterpret_cast<const unsigned char *>(buffer.data()));
    if (length > maxBytes)
        return Frame::Invalid;
    // The header is subtracted from the buffer's size, which the first check keeps from going
    // below zero, so no sum with the announced length can overflow.
    if (buffer.size() - std::size_t(kHeaderBytes) < length)
        return Frame::Incomplete;
    // decodeBody reads straight from buffer, so it must run before the wipe. A complete but
    // malformed frame is removed too, whereas one refused for its length stays in buffer.
    const bool valid = decodeBody(buffer.data() + kHeaderBytes, length, out);
    const std::size_t taken = std::size_t(kHeaderBytes) + length;
    tqm_public::CSecretWipe::wipe(&buffer[0], taken);
    buffer.erase(0, taken);
    return valid ? Frame::Complete : Frame::Invalid;
}

bool CPermMessage::decodeBody(const char *data, std::size_t size, CPermMessage &out)
{
    // out may be a message used before. After a failed decode it can hold the values read up to
    // the fault, so it counts only when the result is true.
    out.wipe();
    out.m_values.clear();
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    const unsigned char *const end = p + size;
    // The fixed fields take 11 bytes: version 1, operation 2, call number 4 and count 4. The size
    // is tested first because the reads below rely on it.
    if (size < 11 || p[0] != kVersion)
        return false;
    out.m_operation = getU16(p + 1);
    out.m_call = getU32(p + 3);
    const quint32 values = getU32(p + 7);
    p += 11;
    // Checked before anything is reserved: a count the frame cannot hold
    // would otherwise ask for memory far beyond the frame's size.
    if (values > std::size_t(end - p) / kMinValueBytes)
        return false;
    out.m_values.reserve(values);
    for (quint32 i = 0; i < values; ++i) {
        // The count check assumed the smallest values, so the room is tested again each round.
        // With 2 values in 10 bytes, a first byte string of length 5 uses up all 10 and the second
        // finds none.
        if (end - p < kMinValueBytes)
            return false;
        const unsigned char type = *p;
        // Depending on the type, this word is the whole number, the upper half of a 64-bit one, or
        // the length of the bytes that follow.
        const quint32 word = getU32(p + 1);
        p += 5;
        if (type == 'i') {
            out.addInt(qint32(word));
        } else if (type == 'l') {
            if (end - p < 4)
                return false;
            out.addInt64(qint64(quint64(word) << 32 | getU32(p)));
            p += 4;
        } else if (type == 'b') {
            if (std::size_t(end - p) < word)
                return false;
            // Straight into place: a temporary copy would be freed unwiped.
            out.m_values.emplace_back();
            out.m_values.back().type = Type::Bytes;
            out.m_values.back().bytes.assign(reinterpret_cast<const char *>(p), word);
            p += word;
        } else {
            return false;
        }
    }
    return p == end;
}

void CPermMessage::wipe()
{
    // The entries stay in the list and numbers are untouched; decodeBody clears the list
    // separately.
    for (SValue &v : m_values)
        wipeString(v.bytes);
}

} // namespace tqm_service

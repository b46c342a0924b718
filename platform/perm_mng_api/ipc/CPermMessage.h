#ifndef TQM_SERVICE_CPERMMESSAGE_H
#define TQM_SERVICE_CPERMMESSAGE_H

#include "perm_mng_api/perm_mng_api_export.h"

#include <QtGlobal>

#include <string>
#include <vector>

namespace tqm_service {

// One call or one answer between a client and the permission daemon: an
// operation, the call's number (an answer repeats its call's) and a list of
// values, each a 32-bit or 64-bit integer or a byte string. On the wire a message is a
// frame:
//
//   u32 length of the rest (big-endian)
//   u8  version (kVersion)   u16 operation   u32 call number   u32 value count
//   per value: u8 'i' + i32, u8 'l' + i64, or u8 'b' + u32 length + bytes
//
// Decoding is strict: a wrong version, an unknown value type, a count or a
// length that runs past the frame, or bytes left over make the frame invalid,
// and the connection that sent it is closed. The count is bounded by the
// frame alone (every value takes at least kMinValueBytes), so the size limit
// of the side that reads is the one limit of a message. Version 1 counted
// values in 16 bits; its frames are refused. Byte strings may hold secrets
// (passwords, one-time passwords): wipe() overwrites them, and the
// destructor wipes.
class PERM_MNG_API_EXPORT CPermMessage
{
public:
    static constexpr quint8 kVersion = 2;
    static constexpr int kHeaderBytes = 4;
    static constexpr int kMinValueBytes = 5;

    enum class Frame { Complete, Incomplete, Invalid };

    CPermMessage() = default;
    CPermMessage(quint16 operation, quint32 call);
    CPermMessage(const CPermMessage &other) = default;
    CPermMessage &operator=(const CPermMessage &other);
    ~CPermMessage();

    quint16 operation() const { return m_operation; }
    quint32 call() const { return m_call; }
    void setCall(quint32 call) { m_call = call; }
    void setOperation(quint16 operation) { m_operation = operation; }

    void addInt(qint32 value);
    void addInt64(qint64 value);
    void addBytes(const std::string &bytes);
    int count() const { return int(m_values.size()); }
    // False when the value at index is missing or of the other type; the
    // caller answers such a call as malformed.
    bool intAt(int index, qint32 &value) const;
    bool int64At(int index, qint64 &value) const;
    bool bytesAt(int index, std::string &bytes) const;

    // Appends this message's frame to out.
    void encode(std::string &out) const;
    // Takes the first frame off the front of buffer when it is complete;
    // Incomplete leaves buffer as it is. A frame whose announced length is
    // above maxBytes is Invalid before its bytes arrive. The bytes taken are
    // wiped in buffer before they are removed.
    static Frame take(std::string &buffer, std::size_t maxBytes, CPermMessage &out);
    // Decodes one frame's body (the bytes after its length).
    static bool decodeBody(const char *data, std::size_t size, CPermMessage &out);

    void wipe();

private:
    enum class Type : char { Int = 'i', Int64 = 'l', Bytes = 'b' };
    struct SValue
    {
        Type type = Type::Int;
        qint64 number = 0;
        std::string bytes;
    };

    quint16 m_operation = 0;
    quint32 m_call = 0;
    std::vector<SValue> m_values;
};

} // namespace tqm_service

#endif

#ifndef CSERVICETEXTS_H
#define CSERVICETEXTS_H

#include <QString>

// The texts that the permission service and the face terminals hand to the
// panel with an identification's result (codes 1 and 3) are written in
// Chinese, the station's default language. The panel shows each through the
// installed translation, context "CServiceTexts", keyed by the text the
// service sends, with what a text fills in (a size, a user, a camera) kept
// as it came. A text this table does not know shows as it came.
class CServiceTexts
{
public:
    static QString shown(const QString &text);
};

#endif

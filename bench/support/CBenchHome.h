#ifndef CBENCHHOME_H
#define CBENCHHOME_H

#include <QString>

// Where the benchmark programs find each other and the plugins in a build
// or installed tree: programs in bin/, the panel in plugins/, the
// benchmark's own plugins in bench/plugins/.
class CBenchHome
{
public:
    static QString program(const QString &name);
    static QString panelPlugin();
    static QString trivialPlugin();
    static QString picturePlugin();

private:
    // The first library file in folder whose name contains baseName.
    static QString library(const QString &folder, const QString &baseName);
};

#endif

#ifndef CBENCHPLATFORM_H
#define CBENCHPLATFORM_H

// The Qt platform that the benchmark programs with widgets run on.
class CBenchPlatform
{
public:
    // Chooses the offscreen platform, so that the programs run without a
    // display; one already named in QT_QPA_PLATFORM is kept. Call before the
    // QApplication is made.
    static void chooseOffscreen();
};

#endif

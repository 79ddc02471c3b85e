#pragma once

#include <QString>
#include <QtGlobal>

// A path of the build or of the tree that CTest hands the test in its
// environment (voriza_add_test(... ENVIRONMENT)): a program the test starts,
// a sample file. Read at run time, not compiled in, so that the test's
// objects are alike in every build folder.
inline QString testPath(const char *name)
{
    const QString path = qEnvironmentVariable(name);
    if (path.isEmpty())
        qFatal("%s is not set: run the test through CTest (scripts/test)", name);
    return path;
}

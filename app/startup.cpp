#include "app/startup.h"

#include "app/messagebox.h"
#include "protocol/devicekey.h"
#include "protocol/servicepassword.h"

#include <QDebug>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QStringList>
#include <QSysInfo>

bool Startup::isServicePassword(const QByteArray &argument, const QByteArray &digest)
{
    return matchesServiceDigest(argument, digest);
}

bool Startup::hasServicePassword(int argc, char **argv, const QByteArray &digest)
{
    for (int i = 1; i < argc && argv[i]; ++i) {
        if (isServicePassword(QByteArray(argv[i]), digest))
            return true;
    }
    return false;
}

namespace {
char fallbackExecutable[] = "voriza";
#ifdef Q_OS_WIN
char platformOption[] = "-platform";
char platformValue[] = "windows:dpiawareness=0";
#endif
} // namespace

Startup::ApplicationArguments::ApplicationArguments(char *executable)
    : argc(1)
    , argv {executable ? executable : fallbackExecutable, nullptr, nullptr, nullptr}
{
#ifdef Q_OS_WIN
    // The dialogs are laid out in pixels; Windows must not scale them.
    argc = 3;
    argv[1] = platformOption;
    argv[2] = platformValue;
#endif
}

void Startup::logSystemInfo()
{
    qDebug() << "System Info:";
    qDebug() << "\tCPU Arch: " << QSysInfo::currentCpuArchitecture();
    qDebug() << "\tKernel Type: " << QSysInfo::kernelType();
    qDebug() << "\tKernel Version: " << QSysInfo::kernelVersion();
    qDebug() << "\tProduct Name: " << QSysInfo::prettyProductName();
}

bool Startup::deviceSecretsUsable()
{
    const QStringList problems = deviceSecretProblems();
    if (problems.isEmpty())
        return true;
    for (const QString &problem : problems)
        qDebug().noquote() << problem;
    showMessageBox(QMessageBox::Critical, QStringLiteral("Device Key"),
                   problems.join(QLatin1Char('\n'))
                       + QStringLiteral("\n\nCorrect it, or unset it to use the value the tool "
                                        "was built with. The tool ends now."),
                   QIcon(), Qt::PlainText);
    return false;
}

void Startup::registerFonts()
{
    const QString narrowFile = QStringLiteral(":/fonts/fonts/ARIALN.TTF");
    const QStringList files = {narrowFile, QStringLiteral(":/fonts/fonts/Ubuntu-R.ttf"),
                               QStringLiteral(":/fonts/fonts/Ubuntu-B.ttf")};
    QString narrowFamily;
    QString sansFamily;
    for (const QString &file : files) {
        const int id = QFontDatabase::addApplicationFont(file);
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty()) {
            qDebug() << "Font not loaded:" << file;
            continue;
        }
        (file == narrowFile ? narrowFamily : sansFamily) = families.constFirst();
    }
#ifndef Q_OS_WIN
    // The windows are laid out in pixels for the Windows system font, 8 pt.
    // Other desktops' default fonts run wider and larger and cut button,
    // header and cell texts (a pair's "  8.L" in the 32-pixel "No." column);
    // the bundled sans (Arial metrics) at that size comes close to the design.
    if (!sansFamily.isEmpty()) {
        QFont font = QGuiApplication::font();
        font.setFamily(sansFamily);
        font.setPointSize(8);
        QGuiApplication::setFont(font);
    }
#endif
    // Dialogs are designed in Arial Narrow. A substitute is only tried when
    // the family itself is not installed; then the metric-compatible bundled
    // family keeps their designed widths.
    if (!narrowFamily.isEmpty())
        QFont::insertSubstitution(QStringLiteral("Arial Narrow"), narrowFamily);
}

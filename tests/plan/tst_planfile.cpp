#include "plan/planfile.h"

#include <QtTest>

namespace {

// Builds a QString from a UTF-8 literal; size is the literal's length without its terminator, so
// "ä" in a literal arrives as one character, not two.
QString operator""_s(const char *text, size_t size)
{
    return QString::fromUtf8(text, int(size));
}

// Keeps the problems in their order and uses toString, whose text begins "line N: ", so one
// comparison checks both the line and the message.
QStringList problemTexts(const QList<PlanProblem> &problems)
{
    QStringList texts;
    for (const PlanProblem &p : problems)
        texts.append(p.toString());
    return texts;
}

} // namespace

class TestPlanFile : public QObject
{
    Q_OBJECT

private slots:
    void readsRows_data();
    void readsRows();
    void badFiles_data();
    void badFiles();
    void latin1FileIsDecoded();
    void longNameWarns();
    void writtenPlanReadsBack();
    void missingFile();
    void endlessAndHugeFilesAreRefused();
};

// A row as text: the fields the reader made of it.
static QString rowText(const PlannedModule &m)
{
    const auto a = [](const QHostAddress &h) { return h.isNull() ? "-"_s : h.toString(); };
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
        .arg(m.line)
        .arg(m.serial.isEmpty() ? "-"_s : m.serial, m.mac.isEmpty() ? "-"_s : m.mac,
             m.name.isEmpty() ? "-"_s : m.name, a(m.ip), a(m.mask), a(m.gateway),
             m.dhcp == PlannedModule::DhcpNotPlanned ? "-"_s : dhcpText(m.dhcp));
}

void TestPlanFile::readsRows_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("rows");

    // The expected text shows the reader's normal form: the MAC upper case with hyphens, whatever
    // case or separator the file used.
    QTest::newRow("semicolons, every column")
        << QByteArray("serial;mac;name;ip;mask;gateway;dhcp\n"
                      "01355551245;02-4b-52-11-04-dd;filler-01;10.0.0.21;255.255.255.0;10.0.0.254;"
                      "Disable\n")
        << QStringList {"2 01355551245 02-4B-52-11-04-DD filler-01 10.0.0.21 255.255.255.0 "
                        "10.0.0.254 Disable"_s};
    QTest::newRow("commas, columns in any order and case")
        << QByteArray("IP,Name,MAC\n10.0.0.7,st-7,02:4b:52:00:00:07\n")
        << QStringList {"2 - 02-4B-52-00-00-07 st-7 10.0.0.7 - - -"_s};
    QTest::newRow("empty cells are not planned")
        << QByteArray("serial;name;ip;dhcp\n01355551245;;;\n01355551246;st-2;;Enable\n")
        << QStringList {"2 01355551245 - - - - - -"_s, "3 01355551246 - st-2 - - - Enable"_s};
    QTest::newRow("blank lines and CRLF keep the line numbers")
        << QByteArray("serial;ip\r\n\r\n01355551245;10.0.0.2\r\n;\r\n01355551246;10.0.0.3\r\n")
        << QStringList {"3 01355551245 - - 10.0.0.2 - - -"_s, "5 01355551246 - - 10.0.0.3 - - -"_s};
    QTest::newRow("trailing separators, as the table export writes them")
        << QByteArray("serial;ip;\n01355551245;10.0.0.2;\n")
        << QStringList {"2 01355551245 - - 10.0.0.2 - - -"_s};
    QTest::newRow("quoted cells, leading zeros, blanks")
        << QByteArray("\"serial\",\"ip\"\n\" 01355551245 \",\"010.000.000.002\"\n")
        << QStringList {"2 01355551245 - - 10.0.0.2 - - -"_s};
    QTest::newRow("UTF-8 byte-order mark") << QByteArray("\xEF\xBB\xBFserial;name\n01355551245;a\n")
                                           << QStringList {"2 01355551245 - a - - - -"_s};
    QTest::newRow("gateway 0.0.0.0 means none")
        << QByteArray("serial;gateway\n01355551245;0.0.0.0\n")
        << QStringList {"2 01355551245 - - - - 0.0.0.0 -"_s};
    // A header without rows is a valid plan with no modules, as readsRows checks isValid before
    // the rows.
    QTest::newRow("header only") << QByteArray("serial;ip\n") << QStringList();
    // The largest serial the module's five groups make, as the table shows it.
    QTest::newRow("a serial folded to 13 digits") << QByteArray("serial;name\n6572682365535;a\n")
                                                  << QStringList {"2 6572682365535 - a - - - -"_s};
}

void TestPlanFile::readsRows()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, rows);

    // Validity is checked first so that a parse failure reports its problem texts rather than a
    // bare row mismatch.
    const Plan plan = parsePlan(file);
    QVERIFY2(plan.isValid(), qPrintable(problemTexts(plan.errors).join(QLatin1Char('\n'))));
    QStringList read;
    for (const PlannedModule &m : plan.modules)
        read.append(rowText(m));
    QCOMPARE(read, rows);
}

void TestPlanFile::badFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    // Every error, in file order: its line, then a part of its text.
    QTest::addColumn<QStringList>("errors");

    const QByteArray header = "serial;mac;name;ip;mask;gateway;dhcp\n";
    const QByteArray good = "01355551245;;st-1;10.0.0.11;;;\n";

    QTest::newRow("empty file") << QByteArray() << QStringList {"line 1: no header line"_s};
    QTest::newRow("unknown column") << QByteArray("serial;colour\n01355551245;red\n")
                                    << QStringList {"line 1: unknown column \"colour\""_s};
    QTest::newRow("column twice") << QByteArray("serial;ip;IP\n01355551245;10.0.0.1;10.0.0.2\n")
                                  << QStringList {"line 1: column ip appears twice"_s};
    // Two errors: the header lacks both identity columns, and then the row itself has neither.
    QTest::newRow("neither serial nor mac column")
        << QByteArray("name;ip\nst-1;10.0.0.1\n")
        << QStringList {"line 1: no serial or mac column"_s, "line 2: no serial or MAC"_s};
    QTest::newRow("row without serial or MAC") << header + good + ";;st-2;10.0.0.12;;;\n"
                                               << QStringList {"line 3: no serial or MAC"_s};
    QTest::newRow("serial not in the table's form") << header
            + "002017131004221;;;;;;\n" << QStringList {"line 2: serial \"002017131004221\""_s};
    QTest::newRow("MAC malformed") << header + ";02-4B-52-11-04;;;;;\n"
                                   << QStringList {"line 2: mac \"02-4B-52-11-04\""_s};
    QTest::newRow("module twice by serial")
        << header + good + "\n01355551245;;;10.0.0.12;;;\n"
        << QStringList {"line 4: serial 01355551245 is already planned on line 2"_s};
    QTest::newRow("module twice by MAC, letter case aside")
        << header + ";02-4b-52-00-00-01;;;;;\n;02-4B-52-00-00-01;;;;;\n"
        << QStringList {"line 3: MAC 02-4B-52-00-00-01 is already planned on line 2"_s};
    QTest::newRow("IP twice in the plan")
        << header + good + "01355551246;;;10.0.0.011;;;\n"
        << QStringList {"line 3: ip 10.0.0.11 is already planned on line 2"_s};
    QTest::newRow("IP no address")
        << header + "01355551245;;;10.0.0;;;\n"
        << QStringList {"line 2: ip \"10.0.0\" is not an IPv4 address"_s};
    QTest::newRow("IP octet above 255") << header + "01355551245;;;10.0.0.256;;;\n"
                                        << QStringList {"line 2: ip \"10.0.0.256\""_s};
    QTest::newRow("IP first value 224")
        << header + "01355551245;;;224.0.0.1;;;\n"
        << QStringList {"line 2: ip 224.0.0.1: Error in IP Address: The first value"_s};
    QTest::newRow("gateway first value 240")
        << header + "01355551245;;;;;240.1.1.1;\n"
        << QStringList {"line 2: gateway 240.1.1.1: Error in Gateway Address"_s};
    QTest::newRow("mask with a gap")
        << header + "01355551245;;;;255.0.255.0;;\n"
        << QStringList {"line 2: mask 255.0.255.0: Error in Subnet Mask."_s};
    QTest::newRow("mask without host room")
        << header + "01355551245;;;;255.255.255.254;;\n"
        << QStringList {"line 2: mask 255.255.255.254: Error in Subnet Mask: Only values"_s};
    QTest::newRow("name with a leading hyphen") << header
            + "01355551245;;-st;;;;\n" << QStringList {"line 2: name \"-st\" does not match"_s};
    QTest::newRow("name label of 64") << header + "01355551245;;" + QByteArray(64, 'a')
            + ";;;;\n" << QStringList {"line 2: name \""_s + QString(64, QLatin1Char('a'))};
    QTest::newRow("dhcp neither Enable nor Disable") << header
            + "01355551245;;;;;;On\n" << QStringList {"line 2: dhcp \"On\" is neither"_s};
    QTest::newRow("dhcp Enable with a fixed address") << header
            + "01355551245;;;10.0.0.5;;;Enable\n" << QStringList {"line 2: dhcp Enable leaves"_s};
    QTest::newRow("more cells than columns")
        << QByteArray("serial;ip\n01355551245;10.0.0.1;x\n")
        << QStringList {"line 2: 3 cells, the header has 2 columns"_s};
    // A quote inside a cell is kept as a character; the row goes on to the ip column, which gives
    // its own error.
    QTest::newRow("a quote inside a cell is a character, not a quote")
        << header + "01355551245;;st\"1;10.0.0.300;;;\n"
        << QStringList {"line 2: name \"st\"1\""_s, "line 2: ip \"10.0.0.300\""_s};
    // The unclosed quote runs to the end of the file, so the good row after it gives no row and no
    // error of its own.
    QTest::newRow("a quoted cell not closed") << header + "01355551245;;\"st-1;10.0.0.11;;;\n"
            + good << QStringList {"line 2: a quoted cell is not closed"_s};
    // The header and MaxPlanLines newlines make one line more than the limit allows, and the only
    // error reported is that one.
    QTest::newRow("more lines than a plan has") << QByteArray("serial;ip\n")
            + QByteArray(MaxPlanLines, '\n') << QStringList {"more than 100000 lines"_s};
    // The prefix plus MaxPlanBytes bytes goes past the byte limit, so the size error stands alone.
    QTest::newRow("more bytes than a plan has") << QByteArray("serial;name\n01355551245;")
            + QByteArray(MaxPlanBytes, 'a') << QStringList {"more than 10 MiB"_s};
    QTest::newRow("every error, not only the first")
        << header + good + "0135555124;;;;;;\n" + good + "01355551247;;a_b;10.0.0.300;;;\n"
        << QStringList {"line 3: serial \"0135555124\""_s,
                        "line 4: serial 01355551245 is already planned on line 2"_s,
                        "line 4: ip 10.0.0.11 is already planned on line 2"_s,
                        "line 5: name \"a_b\""_s, "line 5: ip \"10.0.0.300\""_s};
}

// The counts must match exactly, and each found text need only start with its expected prefix, so
// the data can leave long message tails out.
void TestPlanFile::badFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, errors);

    const Plan plan = parsePlan(file);
    const QStringList found = problemTexts(plan.errors);
    QCOMPARE(found.size(), errors.size());
    for (int i = 0; i < errors.size(); ++i)
        QVERIFY2(found.at(i).startsWith(errors.at(i)), qPrintable(found.join(QLatin1Char('\n'))));
    QVERIFY(!plan.isValid());
}

// Bytes that are not valid UTF-8 are decoded as Latin-1, so 0xE4 reads as "ä" and is quoted in the
// name error; text has no "line N: " prefix, unlike toString.
void TestPlanFile::latin1FileIsDecoded()
{
    // "ä" in Latin-1 is no valid UTF-8: the message quotes it as written.
    const Plan plan = parsePlan("serial;name\n01355551245;k\xE4se\n");
    QCOMPARE(plan.errors.size(), 1);
    QVERIFY2(plan.errors.first().text.startsWith("name \"käse\""_s),
             qPrintable(plan.errors.first().text));
}

void TestPlanFile::longNameWarns()
{
    const Plan plan = parsePlan("serial;name\n01355551245;abcdefghijklmnop\n01355551246;"
                                "abcdefghijklmnopq\n");
    QVERIFY(plan.isValid());
    QCOMPARE(plan.modules.size(), 2);
    QCOMPARE(plan.warnings.size(), 1);
    QCOMPARE(plan.warnings.first().line, 3);
}

// rowText includes the line number, so the round trip also shows that writePlan puts the header
// first and each module on its own line in order.
void TestPlanFile::writtenPlanReadsBack()
{
    const Plan plan = parsePlan("serial;mac;name;ip;mask;gateway;dhcp\n"
                                "01355551245;02-4B-52-11-04-DD;st-1;10.0.0.21;255.255.255.0;"
                                "10.0.0.254;Disable\n"
                                ";02-4B-52-11-04-DE;st-2;;;;Enable\n");
    QVERIFY(plan.isValid());
    const Plan again = parsePlan(writePlan(plan.modules));
    QVERIFY2(again.isValid(), qPrintable(problemTexts(again.errors).join(QLatin1Char('\n'))));
    QCOMPARE(again.modules.size(), plan.modules.size());
    for (int i = 0; i < plan.modules.size(); ++i)
        QCOMPARE(rowText(again.modules.at(i)), rowText(plan.modules.at(i)));
}

void TestPlanFile::missingFile()
{
    QTemporaryDir dir;
    const Plan plan = readPlanFile(dir.filePath("none.csv"_s));
    QCOMPARE(plan.errors.size(), 1);
    QCOMPARE(plan.errors.first().line, 0);
    // The caller names the file, once.
    QVERIFY2(!plan.errors.first().text.contains("none.csv"_s),
             qPrintable(plan.errors.first().text));
    QVERIFY(!plan.errors.first().text.isEmpty());
}

// /dev/zero never ends; the reader stops at the byte limit and reports the same size error as for
// a file.
void TestPlanFile::endlessAndHugeFilesAreRefused()
{
    // A device without end is read no further than the limit.
    const Plan endless = readPlanFile("/dev/zero"_s);
    QCOMPARE(problemTexts(endless.errors),
             QStringList {"more than 10 MiB: no plan is that large"_s});

    QTemporaryDir dir;
    QFile file(dir.filePath("huge.csv"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray row = "01355551245;;st-1;10.0.0.11;;;\n";
    file.write("serial;mac;name;ip;mask;gateway;dhcp\n");
    // Rows are written until at least 20 MiB are out, about twice the limit.
    for (int written = 0; written < 20 * 1024 * 1024; written += row.size())
        file.write(row);
    file.close();
    const Plan huge = readPlanFile(file.fileName());
    QCOMPARE(problemTexts(huge.errors), QStringList {"more than 10 MiB: no plan is that large"_s});
    // A refused file gives no modules at all, not the part read before the limit.
    QVERIFY(huge.modules.isEmpty());
}

QTEST_APPLESS_MAIN(TestPlanFile)
#include "tst_planfile.moc"

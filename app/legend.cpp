/*
 * A command-line program that paints the table's row-colour legend into the image file named by
 * its one argument. It registers the fonts, lists four severities with a name and a meaning each,
 * and sizes the image from the font metrics of those texts. It then draws a bold title and one
 * swatch row per entry, filled with rowColour(). It exits with 2 on wrong usage, 1 when the image
 * cannot be saved and 0 otherwise.
 */
#include "app/rowcolour.h"
#include "app/startup.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QTextStream>

// voriza-legend FILE.png: draws the legend of the table's row colours, in
// the window's colours and font, for the manual. Opens no socket.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Startup::registerFonts();
    const QStringList arguments = QApplication::arguments();
    // arguments() includes the program's own name, so exactly one file name gives a size of 2.
    if (arguments.size() != 2) {
        QTextStream(stderr) << "usage: voriza-legend FILE.png\n";
        return 2;
    }

    struct Entry
    {
        Severity severity;
        QString name;
        QString meaning;
    };
    const QList<Entry> entries {
        {Severity::Error, QStringLiteral("Error"),
         QStringLiteral("A device error the module reports, or an IP-SB equal to its IP-AS")},
        {Severity::Warning, QStringLiteral("Warning"),
         QStringLiteral("No address from DHCP (169.254.1.1), or an IP-SB or IP-AS that "
                        "another module uses")},
        {Severity::OutsideSubnet, QStringLiteral("Outside the subnet"),
         QStringLiteral("The IP-SB lies in none of the subnets of the PC's chosen interfaces")},
        {Severity::None, QStringLiteral("No finding"),
         QStringLiteral("The module answered and nothing stands out")},
    };

    const QFont font = QApplication::font();
    QFont bold = font;
    bold.setBold(true);
    const QFontMetrics metrics(font);
    const int margin = 12;
    const int rowHeight = metrics.height() + 10;
    // Sized by the bold name of the third entry, the longest of the four, plus 8 pixels of inset
    // on each side and 8 to spare.
    const int swatchWidth = QFontMetrics(bold).horizontalAdvance(entries.at(2).name) + 24;
    int meaningWidth = 0;
    for (const Entry &entry : entries)
        meaningWidth = qMax(meaningWidth, metrics.horizontalAdvance(entry.meaning));
    const int width = 2 * margin + swatchWidth + 16 + meaningWidth;
    const int titleHeight = rowHeight;
    // For example, with a font height of 16, rowHeight is 26 and the image is 24 + 26 + 4 × 26 =
    // 154 pixels tall.
    const int height = 2 * margin + titleHeight + entries.size() * rowHeight;

    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(bold);
    painter.setPen(Qt::black);
    painter.drawText(QRect(margin, margin, width - 2 * margin, titleHeight),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Row colours of the table (the tool tip tells the finding)"));
    int top = margin + titleHeight;
    for (const Entry &entry : entries) {
        // The swatch is a cell as the table draws it: the row's background,
        // a light grid line, black text.
        const QRect swatch(margin, top, swatchWidth, rowHeight);
        painter.fillRect(swatch, rowColour(entry.severity));
        painter.setPen(QColor(0xd0, 0xd0, 0xd0));
        painter.drawRect(swatch.adjusted(0, 0, -1, -1));
        painter.setPen(Qt::black);
        painter.setFont(bold);
        painter.drawText(swatch.adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         entry.name);
        painter.setFont(font);
        painter.drawText(QRect(swatch.right() + 16, top, meaningWidth + 1, rowHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, entry.meaning);
        top += rowHeight;
    }
    painter.end();
    // The format follows the file's suffix; painting was ended above, so the image is complete
    // before it is written.
    if (!image.save(arguments.at(1))) {
        QTextStream(stderr) << "voriza-legend: cannot write " << arguments.at(1) << '\n';
        return 1;
    }
    return 0;
}

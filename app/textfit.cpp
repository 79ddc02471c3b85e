#include "app/textfit.h"

#include <QTextBrowser>
#include <QTextDocument>

int unwrappedTextWidth(const QTextBrowser *browser)
{
    QTextDocument measure;
    measure.setDefaultFont(browser->document()->defaultFont());
    measure.setDocumentMargin(browser->document()->documentMargin());
    measure.setHtml(browser->toHtml());
    measure.setTextWidth(-1);
    return int(measure.size().width());
}

#pragma once

#include <QString>

class QAbstractButton;
class QTableView;
class QTextBrowser;
class QWidget;

// Width of a browser's text laid out on one line. The forms are designed in
// pixels for one font; fitting a text browser to this width keeps its text
// whole in whatever font the desktop gives.
int unwrappedTextWidth(const QTextBrowser *browser);

// Shrinks the font of each push and tool button of a form whose text does
// not fit the button's designed size, in half points, until it does: the
// buttons keep their place and size, the texts stay whole.
void fitButtonTexts(QWidget *form);

// Widens a column to its widest text, as the view draws it, so that no
// cell is cut short; never narrower than minimumWidth. Reads every row of
// the model, shown or not.
void fitColumnToTexts(QTableView *view, int column, int minimumWidth);

// The plain text with its one occurrence of value cut short with "…" so
// that the browser shows every line whole, or unchanged when it fits.
QString elideValueToFit(const QTextBrowser *browser, const QString &prefix, const QString &value,
                        const QString &suffix);

#pragma once

class QTextBrowser;

// Width of a browser's text laid out on one line. The forms are designed in
// pixels for one font; fitting a text browser to this width keeps its text
// whole in whatever font the desktop gives.
int unwrappedTextWidth(const QTextBrowser *browser);

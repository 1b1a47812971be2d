// The program's help: German HTML pages shown in a window of their own.
#pragma once
#include <QString>

class QTextBrowser;

namespace bandix {

enum HelpTopic { HelpContents = 0, HelpFileKinds = 1 };

// The folder of the help pages: installed beside the program, or the
// source tree's while it runs from its build folder.
QString HelpDirectory();
// The page of a topic (contents or a numbered topic).
QString HelpPage(int topic);

// Shows the help window at the topic, creating it on first use.
void ShowHelp(int topic);
// The help window's browser (nullptr before the first ShowHelp).
QTextBrowser *HelpBrowser();
// Closes and destroys the help window.
void CloseHelp();

} // namespace bandix

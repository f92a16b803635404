// The management tool's start: the language, the single instance, the start
// option, the font bundle, and the whole program run that main() calls.
#pragma once

#include <QLocalServer>
#include <QString>

class QCoreApplication;

//! Makes the compiled-in pictures, style sheet and translations available.
void MaintrixInitResources();

namespace Kyt
{

//! The language code chosen at start ("en_US" until GetLanguage ran).
const QString& CurrentLanguage();

//! Reads the suite's language choice: the per-user "slicer_language.txt"
//! (an index), else the "language" line of the installed version.ini (a code);
//! "en_US" otherwise. Sets CurrentLanguage and returns it.
QString GetLanguage();

//! The language code of an index of the suite's table; "en_US" for any other.
QString LanguageCode(int index);

//! The start options, in the order in which they decide.
enum class StartOption
{
    None,
    Start,
    Check,
    Restore,
    Backup,
    AutoCheck,
};

//! Parses the command line; an unknown option ends the program with the parser's message.
StartOption ParseStartOption(const QCoreApplication& app);

//! The single-instance socket of the running user: "Maintrix-<user id>" in
//! the user's runtime folder, or else in a "maintrix-<user id>" folder of the
//! temporary folder, whichever is a folder of that user that nobody else can
//! write to. Another account cannot take or fake the name there. Empty when
//! no such folder can be had.
QString SingleInstanceName();

//! One tool per user session: the first instance listens on a local socket,
//! later ones find it answering. An empty name makes no claim: the instance
//! then runs as if it were alone.
class SingleInstance
{
public:
    explicit SingleInstance(const QString& name = SingleInstanceName());
    //! Another instance answered on the socket.
    bool otherInstanceRuns() const { return other; }
    //! This instance holds the socket name.
    bool listening() const { return server.isListening(); }

private:
    QLocalServer server;
    bool other = false;
};

//! Registers "fonts.rcc" from the program's folder; false (logged) when it cannot.
bool RegisterFontBundle();

//! The whole program: start, mode by option, event loop. Returns the exit code.
int RunTool(int& argc, char** argv);

} // namespace Kyt

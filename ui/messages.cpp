/*
 * Words the dialog's messages and shows them in modal boxes. A text number is formatted, given its
 * icon and passed through one box builder, and the showing functions wait until the user has
 * answered. Failed file operations travel as errno values, with 0 for no problem, and become a
 * German sentence below the message. Failures of the wave endpoint are first sorted into those of
 * a wave file and those of a device, then take the same way to a box. Nothing is kept here between
 * calls, but the wording depends on the process locale, the wave file path and the installed wave
 * device.
 */
#include "ui/messages.h"

#include <QFileInfo>
#include <QPushButton>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

#include "engine/state.h"
#include "engine/texts.h"
#include "engine/wave_device.h"

namespace bandix {

// Cut to at most 31 UTF-16 units, so a longer text 100 loses its end.
QString ProgramTitle() { return QString::fromUtf8(TextUtf8(100).data(), TextUtf8(100).size()).left(31); }

QMessageBox::Icon IconOfText(int textNumber) {
    switch (textNumber) {
    case 113: return QMessageBox::Question;
    case 101:
    case 102: return QMessageBox::Warning;
    default: return QMessageBox::Critical;
    }
}

namespace {

// The box shows rich text so that a line holding a path can be kept whole:
// such a line is never wrapped, the others wrap as usual. The plain text
// stays at hand in the property "plainText".
QString BoxHtml(const QString &plain) {
    QString html;
    for (const QString &line : plain.split('\n')) {
        // Any slash marks a line as a path, so the reason "Eingabe-/Ausgabefehler" is kept
        // unwrapped too.
        bool path = line.contains('/');
        html += path ? QStringLiteral("<p style=\"white-space:pre\">") : QStringLiteral("<p>");
        // Escaping keeps a file name such as "a<b&c.wav" literal; unescaped, the rich text would
        // take parts of it as markup.
        html += line.toHtmlEscaped();
        html += QStringLiteral("</p>");
    }
    return html;
}

QMessageBox::StandardButton RunBox(QWidget *owner, const QString &text, QMessageBox::Icon icon,
                                   QMessageBox::StandardButtons buttons,
                                   QMessageBox::StandardButton defaultButton) {
    auto box = MakeMessageBox(owner, text, icon, buttons, defaultButton);
    // exec runs a nested event loop, so timers and queued signals are still handled while the
    // caller waits here.
    return static_cast<QMessageBox::StandardButton>(box->exec());
}

} // namespace

std::unique_ptr<QMessageBox> MakeMessageBox(QWidget *owner, const QString &text, QMessageBox::Icon icon,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton) {
    auto box = std::make_unique<QMessageBox>(icon, ProgramTitle(), QString(), buttons, owner);
    box->setTextFormat(Qt::RichText);
    box->setText(BoxHtml(text));
    box->setProperty("plainText", text);
    box->setDefaultButton(defaultButton);
    // Escape and the window's close button answer No where No is offered, otherwise they count as
    // the default button.
    box->setEscapeButton(buttons & QMessageBox::No ? QMessageBox::No : defaultButton);
    if (owner)
        box->setWindowModality(Qt::WindowModal);
    return box;
}

QMessageBox::StandardButton ShowMessage(QWidget *owner, int textNumber, const std::string &argument,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) {
    return RunBox(owner, QString::fromStdString(FormatMessage(textNumber, argument)), IconOfText(textNumber),
                  buttons, defaultButton);
}

void ShowMessageText(QWidget *owner, const std::string &textUtf8, QMessageBox::Icon icon) {
    RunBox(owner, QString::fromStdString(textUtf8), icon, QMessageBox::Ok, QMessageBox::Ok);
}

bool ConfirmCloseDuringTransfer(QWidget *owner) {
    // No is both the default and the escape answer, so only a deliberate Yes lets the close go on.
    return ShowMessage(owner, 113, {}, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

// --- the system's reasons ------------------------------------------------------

namespace {

struct Reason {
    int number;
    const char *text;
};

// The C library's German wording of the reasons a file operation commonly
// fails for, for systems without its German message catalogue.
constexpr Reason GermanReasons[] = {
    {EPERM, "Die Operation ist nicht erlaubt"},
    {ENOENT, "Datei oder Verzeichnis nicht gefunden"},
    {EIO, "Eingabe-/Ausgabefehler"},
    {EACCES, "Keine Berechtigung"},
    {EBUSY, "Das Gerät oder die Ressource ist belegt"},
    {EEXIST, "Die Datei existiert bereits"},
    {ENOTDIR, "Ist kein Verzeichnis"},
    {EISDIR, "Ist ein Verzeichnis"},
    {EMFILE, "Zu viele offene Dateien"},
    {EFBIG, "Datei zu groß"},
    {ENOSPC, "Auf dem Gerät ist kein Speicherplatz mehr verfügbar"},
    {EROFS, "Dateisystem nur lesbar"},
    {ENAMETOOLONG, "Dateiname zu lang"},
    {ELOOP, "Zu viele Ebenen aus symbolischen Links"},
    {EDQUOT, "Der zugewiesene Plattenplatz (Quota) ist überschritten"},
    {ENOMEM, "Nicht genügend Hauptspeicher verfügbar"},
};

std::string LocaleText(const char *text) {
    // strerror answers in the encoding of the locale; the dialog speaks UTF-8.
    QString converted = QString::fromLocal8Bit(text);
    return converted.toStdString();
}

} // namespace

// Looks for German wording in steps: the process locale if it is German, then a German locale
// opened just for this call, then the table above, and last the process locale's own language.
// Error number 0 gives an empty string, which callers take as no reason to show.
std::string SystemReason(int errorNumber) {
    if (errorNumber == 0)
        return {};
    // A null locale only queries the setting and changes nothing.
    const char *messages = std::setlocale(LC_MESSAGES, nullptr);
    if (messages && std::strncmp(messages, "de", 2) == 0)
        return LocaleText(std::strerror(errorNumber));
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "de"}) {
        // LC_CTYPE goes along with the messages because it determines the encoding of the
        // translated text.
        locale_t german = newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
        if (!german)
            continue;
        locale_t plain = newlocale(LC_MESSAGES_MASK, "C", static_cast<locale_t>(nullptr));
        // Copied at once, since a later strerror_l call may overwrite the returned text.
        std::string text = strerror_l(errorNumber, german);
        // A German locale can exist without its message catalogue and then answers in the C
        // locale's wording. Equal texts therefore count as untranslated; if the C locale cannot be
        // opened, the text is accepted unchecked.
        bool translated = !plain || text != strerror_l(errorNumber, plain);
        if (plain)
            freelocale(plain);
        freelocale(german);
        if (translated)
            return text;
        // The first name that opens decides; without a translation there, the table follows.
        break;
    }
    for (const Reason &r : GermanReasons)
        if (r.number == errorNumber)
            return r.text;
    return LocaleText(std::strerror(errorNumber));
}

std::string FileMessage(int textNumber, const std::string &pathUtf8, int errorNumber) {
    std::string text = FormatMessage(textNumber, pathUtf8);
    std::string reason = SystemReason(errorNumber);
    // The reasons carry no full stop, so it is added here: ENOENT can give a second line "Datei
    // oder Verzeichnis nicht gefunden."
    if (!reason.empty())
        text += "\n" + reason + ".";
    return text;
}

int ReadProblem(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st {};
    int problem = 0;
    // Opening a directory read-only succeeds, so it has to be recognised separately.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        problem = EISDIR;
    ::close(fd);
    return problem;
}

// Judges by permissions alone and neither creates nor changes the file. An existing file must be
// writable itself; for a missing one its folder decides.
int WriteProblem(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return EISDIR;
        return ::access(path.c_str(), W_OK) == 0 ? 0 : errno;
    }
    // Only a missing file leads on to the folder check; other failures, such as a path component
    // that may not be searched, are already the answer.
    if (errno != ENOENT)
        return errno;
    QString folder = QFileInfo(QString::fromStdString(path)).absolutePath();
    std::string dir = folder.toStdString();
    if (::stat(dir.c_str(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    // Creating an entry in a folder needs search permission as well as write permission.
    return ::access(dir.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

// --- the wave endpoint's failures --------------------------------------------------

namespace {

struct ErrorText {
    int code;
    const char *text;
};

// Failures of sound devices when no device library can word them.
constexpr ErrorText DeviceErrors[] = {
    {ErrNoDevice, "Kein Wave-Gerät vorhanden."},
    {ErrInvalidHandle, "Ungültiges Wave-Gerät."},
    {ErrNotSupported, "Das Wave-Gerät unterstützt 22050 Hz, 8 Bit, mono nicht."},
};

template <std::size_t N>
const char *Find(const ErrorText (&table)[N], int code) {
    for (const auto &e : table)
        if (e.code == code)
            return e.text;
    return nullptr;
}

} // namespace

// With a wave file, only an invalid handle or an unsupported format is worded as a file problem;
// other codes go straight to the table and skip the device's own texts. A code that nobody can
// word ends as "Fehler " and its number.
std::string WaveErrorText(int code, bool waveFile, bool writing) {
    if (waveFile && (code == ErrInvalidHandle || code == ErrNotSupported)) {
        const std::string &path = WaveFilePath;
        std::string text = "Die Wave-Datei " + path + " kann nicht " +
                           (writing ? "geschrieben" : "gelesen") + " werden.";
        // The path is examined now, after the failure, so the reason describes its present state.
        // If a file to be read shows no problem, its format is blamed; for writing, the first
        // sentence then stands alone.
        int problem = writing ? WriteProblem(path) : ReadProblem(path);
        if (problem != 0)
            text += "\n" + SystemReason(problem) + ".";
        else if (!writing)
            text += "\nSie ist keine Aufnahme in einem lesbaren Format.";
        return text;
    }
    if (!waveFile && InstalledWaveDevice()) {
        std::string text = InstalledWaveDevice()->errorText(code);
        // An empty answer from the device means it has no wording, and the table is tried next.
        if (!text.empty())
            return text;
    }
    if (const char *text = Find(DeviceErrors, code))
        return text;
    return "Fehler " + std::to_string(code);
}

void ShowWaveError(QWidget *owner, int code, bool waveFile, bool writing) {
    // An allocated device and a sync error have complete texts of their own; other codes are
    // worded first and inserted into text 103.
    switch (code) {
    case ErrDeviceAllocated: ShowMessage(owner, 102); break;
    case ErrSync: ShowMessage(owner, 101); break;
    default: ShowMessage(owner, 103, WaveErrorText(code, waveFile, writing)); break;
    }
}

} // namespace bandix

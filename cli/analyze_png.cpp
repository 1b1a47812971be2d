/*
 * Paints one tape analysis onto a fixed canvas and stores it as a PNG. DrawAnalysisPng prepares
 * Qt, sets the font and lets DrawHistogram, DrawTimeline and DrawNotes paint with the same
 * QPainter from top to bottom; they write with the font they find there, so it has to be set
 * first. The plots map lengths, counts and sample positions to pixels inside fixed rectangles. The
 * painter must be finished before the image is saved, and the Qt application must exist while text
 * is drawn.
 */
#include "cli/analyze_png.h"

#include <filesystem>

#include "engine/safe_file.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>

namespace bandix::cli {
namespace {

// Everything is in pixels. The four areas share the left edge 70 and the width 1400 - 70 - 30 =
// 1300, so a sample position falls on the same x in the envelope, the block row and the file row.
// The gaps between the areas hold captions and scales placed relative to these rectangles.
constexpr int Width = 1400;
constexpr int Height = 900;
constexpr int Left = 70, Right = 30;
constexpr QRect HistogramArea{Left, 110, Width - Left - Right, 370};
constexpr QRect EnvelopeArea{Left, 540, Width - Left - Right, 90};
constexpr QRect BlockArea{Left, 650, Width - Left - Right, 60};
constexpr QRect FileArea{Left, 720, Width - Left - Right, 34};

const QColor Background{250, 250, 247};
const QColor Axis{60, 60, 60};
const QColor Bar{70, 110, 170};
const QColor PeakBar{30, 70, 140};
const QColor LimitLine{200, 40, 40};
const QColor LeaderColour{185, 210, 235};
const QColor RightColour{60, 160, 70};      // check right, accepted
const QColor ErrorColour{215, 45, 40};      // check wrong
const QColor SkippedColour{150, 150, 150};  // check right, but not the block expected
const QColor FileColour{235, 225, 195};

// Takes the text only up to its first NUL byte, since c_str() carries no length.
QString Q(const std::string &utf8) { return QString::fromUtf8(utf8.c_str()); }

QString Number(double v, int digits) { return QString::number(v, 'f', digits); }

// The lengths the histogram shows: up to beyond the longest mark and limit
// of the coding, else up to where 99.5 % of all swings lie.
int HistogramLength(const TapeAnalysis &a) {
    // Marks are divided by 1 + speed to get lengths as they occur in the recording: at a speed of
    // 0.1 a mark of 22 counts as 20.
    double longest = 0;
    if (a.coding) {
        for (const auto &m : a.coding->marks)
            longest = std::max(longest, m.swing / (1 + a.speed));
        for (const auto &l : a.coding->limits)
            longest = std::max(longest, l.swing);
    } else {
        std::uint64_t total = 0, seen = 0;
        for (std::size_t i = 1; i < HistogramSize; ++i)
            total += a.scan.histogram[i];
        // Compares in integers to avoid rounding: 995 thousandths of the total must have been
        // seen. With an empty histogram 0 < 0 fails at once, longest stays 0 and the clamp below
        // yields 24.
        for (std::size_t i = 1; i < HistogramSize && seen * 1000 < total * 995; ++i) {
            seen += a.scan.histogram[i];
            longest = static_cast<double>(i);
        }
    }
    // Adds 30 % and two bins of room: a longest length of 20 gives 26 + 2 = 28. The upper bound is
    // the last valid index, so DrawHistogram can read each bin up to the result without checking
    // again.
    return std::clamp(static_cast<int>(std::ceil(longest * 1.3)) + 2, 24, static_cast<int>(HistogramSize) - 1);
}

void DrawHistogram(QPainter &p, const TapeAnalysis &a) {
    const QRect r = HistogramArea;
    const int lengths = HistogramLength(a);
    // Starts at 1 so that y() does not divide by zero when the histogram is empty.
    std::uint64_t highest = 1;
    for (int i = 1; i <= lengths; ++i)
        highest = std::max(highest, a.scan.histogram[static_cast<std::size_t>(i)]);
    // Bins 0 to `lengths` share the width, and x() returns the centre of a bin. With 64 lengths a
    // bin is 1300 / 65 = 20 pixels wide, and length 10 lies at 70 + 10.5 * 20 = 280.
    const double binWidth = static_cast<double>(r.width()) / (lengths + 1);
    auto x = [&](double length) { return r.left() + (length + 0.5) * binWidth; };
    // The highest bar stops 40 pixels short of the full height, which leaves room for the peak
    // labels above it.
    auto y = [&](double count) { return r.bottom() - count / static_cast<double>(highest) * (r.height() - 40); };

    p.setPen(Axis);
    p.drawText(QRect(r.left(), r.top() - 64, r.width(), 20), Qt::AlignLeft,
               QStringLiteral("Halbwellen nach Länge (Abtastwerte bei 22050 Hz), %1 Halbwellen")
                   .arg(static_cast<qulonglong>(a.scan.swings)));
    for (int i = 1; i <= lengths; ++i) {
        const double count = static_cast<double>(a.scan.histogram[static_cast<std::size_t>(i)]);
        bool inPeak = false;
        for (const auto &peak : a.scan.peaks)
            inPeak = inPeak || (i >= peak.from && i <= peak.to);
        // The bar takes 84 % of its bin, so neighbouring bars stay apart.
        const QRectF bar(QPointF(x(i) - binWidth * 0.42, y(count)), QPointF(x(i) + binWidth * 0.42, r.bottom()));
        p.fillRect(bar, inPeak ? PeakBar : Bar);
    }
    // Axes and the length scale.
    p.setPen(Axis);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.bottomLeft(), r.topLeft());
    const int step = lengths > 80 ? 10 : 5;
    for (int i = 0; i <= lengths; i += step) {
        p.drawLine(QPointF(x(i), r.bottom()), QPointF(x(i), r.bottom() + 5));
        p.drawText(QRectF(x(i) - 20, r.bottom() + 6, 40, 16), Qt::AlignHCenter, QString::number(i));
    }
    // Five labels from zero to the highest count, cut to whole numbers: a highest count of 10
    // gives 0, 2, 5, 7 and 10.
    for (int k = 0; k <= 4; ++k) {
        const double count = static_cast<double>(highest) * k / 4;
        p.drawText(QRectF(0, y(count) - 8, r.left() - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(static_cast<qulonglong>(count)));
    }
    // The decoder's limits, labelled above the plot in two rows. After the
    // speed correction they lie, in the recording's lengths, where the
    // correction moves them.
    if (a.coding) {
        // At a speed of 0.25 a limit of 20 is drawn and labelled at 20 / 1.25 = 16. Without the
        // correction the limits stay where the coding puts them.
        const double scale = a.speedCorrected ? 1 / (1 + a.speed) : 1;
        QPen pen(LimitLine, 1.5, Qt::DashLine);
        int row = 0;
        for (const auto &limit : a.coding->limits) {
            const double at = x(limit.swing * scale);
            p.setPen(pen);
            // The line begins at the lower edge of its own label: 24 pixels above the plot for row
            // 0, 6 pixels for row 1. Alternating the rows keeps the labels of neighbouring limits
            // from running into each other.
            p.drawLine(QPointF(at, r.top() - 6 - 18 * (1 - row)), QPointF(at, r.bottom()));
            p.setPen(LimitLine);
            p.drawText(QRectF(at - 100, r.top() - 40 + 18 * row, 200, 16), Qt::AlignHCenter,
                       Q(limit.label) + QStringLiteral(" (") + Number(limit.swing * scale, 1) + QStringLiteral(")"));
            row = 1 - row;
        }
    }
    // The peaks found, with what they stand for.
    p.setPen(Axis);
    for (const auto &peak : a.scan.peaks) {
        // Besides hiding labels outside the plot, this keeps the rounded length below a valid
        // histogram index.
        if (peak.length > lengths)
            continue;
        const double top = y(static_cast<double>(a.scan.histogram[static_cast<std::size_t>(std::lround(peak.length))]));
        QString text = Number(peak.length, 1) + QStringLiteral(" (") + Number(peak.share * 100, 1) + QStringLiteral(" %)");
        if (a.coding)
            for (const auto &mark : a.coding->marks) {
                const double expected = mark.swing / (1 + a.speed);
                // A peak may miss the expected length by 15 %, but by at least one sample, since
                // short lengths would otherwise get too narrow a window: for 5 the window is 1,
                // for 20 it is 3. The first mark that fits gives the meaning, so the order of the
                // marks decides when windows overlap.
                if (std::fabs(peak.length - expected) <= std::max(1.0, expected * 0.15)) {
                    text += QStringLiteral(" ") + Q(mark.meaning);
                    break;
                }
            }
        p.drawText(QRectF(x(peak.length) - 150, top - 34, 300, 30), Qt::AlignHCenter | Qt::AlignBottom, text);
    }
}

// Maps a sample position linearly to x: the middle of the recording lands at 70 + 650 = 720. A
// recording of no samples divides by 1 instead of 0.
double TimeToX(std::uint64_t sample, std::size_t samples, const QRect &r) {
    return r.left() + static_cast<double>(sample) / std::max<double>(1.0, static_cast<double>(samples)) * r.width();
}

// The signal's lowest and highest sample per column, scaled to the loudest
// sample (at least a quarter of full scale), around the centre line.
void DrawEnvelope(QPainter &p, const std::vector<std::uint8_t> &samples, int peak, const QRect &r) {
    p.fillRect(r, QColor(240, 240, 236));
    if (samples.empty())
        return;
    // Samples are unsigned with silence at 128. The floor of 32 keeps faint noise from filling the
    // whole height. With a peak of 64, a sample of 192 reaches 45 - 2 = 43 pixels above the
    // centre.
    const double scale = std::max(peak, 32);
    auto y = [&](int v) { return r.center().y() - (v - 128) / scale * (r.height() / 2.0 - 2); };
    p.setPen(QColor(200, 200, 196));
    p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
    p.setPen(QColor(90, 90, 90));
    const auto columns = static_cast<std::size_t>(r.width());
    for (std::size_t column = 0; column < columns; ++column) {
        // Consecutive columns meet without gaps, so short spikes are not lost. With fewer samples
        // than columns the range is widened to one sample, which several columns then repeat: of
        // 650 samples, columns 0 and 1 both show sample 0.
        const std::size_t from = samples.size() * column / columns;
        const std::size_t to = std::min(samples.size(), std::max(from + 1, samples.size() * (column + 1) / columns));
        if (from >= to)
            continue;
        const auto [lo, hi] = std::minmax_element(samples.begin() + static_cast<std::ptrdiff_t>(from),
                                                  samples.begin() + static_cast<std::ptrdiff_t>(to));
        p.drawLine(QPointF(r.left() + static_cast<double>(column), y(*lo)),
                   QPointF(r.left() + static_cast<double>(column), y(*hi)));
    }
}

QColor BlockColour(const AnalyzedBlock &b) {
    // A wrong check wins over `accepted`; only blocks with a right check can be green or grey.
    if (!b.checkRight)
        return ErrorColour;
    return b.accepted ? RightColour : SkippedColour;
}

void DrawNotes(QPainter &p, const std::vector<std::string> &notes) {
    p.setPen(Axis);
    // Starts below the labels of the time scale, at y = 793. Five lines of 20 pixels fit
    // completely above the lower edge of the image.
    int top = FileArea.bottom() + 40;
    for (const auto &note : notes) {
        p.drawText(QRect(Left, top, Width - Left - Right, 18), Qt::AlignLeft | Qt::AlignVCenter, Q(note));
        top += 20;
    }
}

void DrawTimeline(QPainter &p, const TapeAnalysis &a, const std::vector<std::uint8_t> &samples) {
    const double seconds = static_cast<double>(a.samples) / TapeSampleRate;
    p.setPen(Axis);
    p.drawText(QRect(Left, EnvelopeArea.top() - 26, Width - Left - Right, 20), Qt::AlignLeft,
               QStringLiteral("Band: Signal, Vortöne und Blöcke (grün: Prüfung richtig, rot: falsch, grau: "
                              "übersprungen), Dateien"));
    DrawEnvelope(p, samples, a.scan.level.peak, EnvelopeArea);
    p.fillRect(BlockArea, QColor(244, 244, 240));
    // Every leader of the coding, light.
    for (const auto &run : a.scan.leaders)
        if (!a.coding || IsLeaderOf(*a.coding, run)) {
            // Painted before the blocks, which cover it where they overlap. Even a very short
            // leader gets one pixel. If no coding was recognised, all runs are shown.
            const double x0 = TimeToX(run.start, a.samples, BlockArea), x1 = TimeToX(run.end, a.samples, BlockArea);
            p.fillRect(QRectF(x0, BlockArea.top(), std::max(1.0, x1 - x0), BlockArea.height()), LeaderColour);
        }
    // Measures with the painter's current font, so the widths match the text drawn below.
    QFontMetrics metrics(p.font());
    for (const auto &b : a.blocks) {
        const double x0 = TimeToX(b.leaderStart, a.samples, BlockArea), x1 = TimeToX(b.end, a.samples, BlockArea);
        const double s0 = TimeToX(b.start, a.samples, BlockArea);
        const QRectF body(s0, BlockArea.top() + 6, std::max(1.0, x1 - s0), BlockArea.height() - 12);
        // The block's own leader is a thin strip in the middle of the row, ending where the body
        // starts. A start before the leader's start gives the width 0 rather than a negative one.
        p.fillRect(QRectF(x0, BlockArea.top() + 24, std::max(0.0, s0 - x0), 12), LeaderColour.darker(115));
        p.fillRect(body, BlockColour(b));
        char text[8];
        // Two hexadecimal digits up to FF, four beyond: 10 becomes 0A and 256 becomes 0100. The
        // size passed to snprintf keeps the text within the buffer.
        std::snprintf(text, sizeof text, b.number > 0xFF ? "%04X" : "%02X", static_cast<unsigned>(b.number));
        // A number that would not fit with 4 pixels to spare is left out, so that it cannot spill
        // over into the next block.
        if (metrics.horizontalAdvance(QString::fromLatin1(text)) + 4 < body.width()) {
            p.setPen(Qt::white);
            p.drawText(body, Qt::AlignCenter, QString::fromLatin1(text));
        }
    }
    // The block numbers may have left the pen white.
    p.setPen(Axis);
    for (const auto &f : a.files) {
        const double x0 = TimeToX(f.start, a.samples, FileArea), x1 = TimeToX(f.end, a.samples, FileArea);
        const QRectF box(x0, FileArea.top(), std::max(2.0, x1 - x0), FileArea.height());
        p.fillRect(box, f.complete ? FileColour : FileColour.darker(120));
        p.drawRect(box);
        QString label = f.complete ? Q(f.name) : QStringLiteral("unvollständig");
        // The byte count is filled in before the name is joined to it, so a percent sign in a file
        // name is not taken for a placeholder. Text too long for the box ends in an ellipsis.
        label = metrics.elidedText(label + QStringLiteral(", %1 Bytes").arg(f.bytes), Qt::ElideRight,
                                   static_cast<int>(box.width()) - 6);
        p.drawText(box.adjusted(3, 0, -3, 0), Qt::AlignVCenter | Qt::AlignLeft, label);
    }
    // The time scale.
    const QRect scale(Left, FileArea.bottom() + 4, Width - Left - Right, 20);
    p.drawLine(scale.topLeft(), scale.topRight());
    const double steps[] = {0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800};
    double step = steps[std::size(steps) - 1];
    // Picks the smallest step that gives at most 14 intervals: 600 seconds would need 20 steps of
    // 30, so the step is 60 with 10 intervals. Beyond 14 * 1800 seconds the largest step stays.
    for (double s : steps)
        if (seconds / s <= 14) {
            step = s;
            break;
        }
    // The small allowance keeps the mark at the very end despite rounding. A length of zero draws
    // just the mark at 0, and the maximum below avoids 0 / 0.
    for (double t = 0; t <= seconds + 1e-9; t += step) {
        const double x = Left + t / std::max(seconds, 1e-9) * scale.width();
        p.drawLine(QPointF(x, scale.top()), QPointF(x, scale.top() + 5));
        p.drawText(QRectF(x - 40, scale.top() + 6, 80, 16), Qt::AlignHCenter, Q(TimeText(t)));
    }
    p.setPen(Axis);
    p.drawText(QRect(0, EnvelopeArea.top(), Left - 6, EnvelopeArea.height()), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("Signal"));
    p.drawText(QRect(0, BlockArea.top(), Left - 6, BlockArea.height()), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("Blöcke"));
    p.drawText(QRect(0, FileArea.top(), Left - 6, FileArea.height()), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("Dateien"));
}

QString Headline(const TapeAnalysis &a, const std::string &title) {
    QString text = Q(title) + QStringLiteral(": ");
    // Speed and block counts are given only relative to a recognised coding.
    if (!a.coding)
        return text + QStringLiteral("keine bekannte Kodierung erkannt");
    text += Q(a.coding->title);
    if (a.leaderPeriod > 0)
        text += QStringLiteral(", Geschwindigkeit ") + Q(SpeedText(a.speed)) + QStringLiteral(" (Vorton ") +
                Number(a.leaderPeriod, 2) + QStringLiteral(" statt ") + Number(a.coding->leaderWave, 0) +
                QStringLiteral(" Abtastwerte)");
    // Counts by the check alone, so blocks drawn grey as skipped are among the right ones.
    int right = 0, wrong = 0;
    for (const auto &b : a.blocks)
        (b.checkRight ? right : wrong) += 1;
    text += QStringLiteral(", %1 Dateien, %2 Blöcke richtig, %3 falsch").arg(a.files.size()).arg(right).arg(wrong);
    if (a.speedCorrected)
        text += QStringLiteral(" (nach Geschwindigkeitskorrektur)");
    return text;
}

} // namespace

// Qt's own remarks (about the runtime folder of the offscreen platform, for
// example) are of no use to the user of the command line.
void QuietMessages(QtMsgType type, const QMessageLogContext &, const QString &message) {
    // Debug, info and warning messages are dropped; critical and fatal ones still reach stderr.
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

std::string DrawAnalysisPng(const TapeAnalysis &analysis, const std::vector<std::uint8_t> &samples,
                            const std::string &title, const std::vector<std::string> &notes,
                            const std::string &path) {
    // Installed before the application is created, because its start may already produce remarks.
    const QtMessageHandler previous = qInstallMessageHandler(QuietMessages);
    // Fonts need a GUI application; the offscreen platform needs no display.
    int argc = 3;
    // QGuiApplication keeps referring to argc and argv, so these are local arrays declared before
    // `app` and outlive it.
    char name[] = "bandix-cli", option[] = "-platform", platform[] = "offscreen";
    char *argv[] = {name, option, platform, nullptr};
    std::unique_ptr<QGuiApplication> app;
    // Qt allows one application object per process; an existing one is used and left alone.
    if (!QGuiApplication::instance())
        app = std::make_unique<QGuiApplication>(argc, argv);

    QImage image(Width, Height, QImage::Format_RGB32);
    // A new QImage has undefined pixels until it is filled.
    image.fill(Background);
    {
        // The inner block ends the painter before the image is saved.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, false);
        QFont font(QStringLiteral("DejaVu Sans"));
        // Sizes in pixels rather than points keep the text in step with the fixed layout at
        // whatever resolution Qt assumes.
        font.setPixelSize(12);
        p.setFont(font);
        QFont bold = font;
        bold.setBold(true);
        bold.setPixelSize(15);
        p.setFont(bold);
        p.setPen(Axis);
        p.drawText(QRect(Left, 12, Width - Left - Right, 24), Qt::AlignLeft | Qt::AlignVCenter,
                   Headline(analysis, title));
        p.setFont(font);
        DrawHistogram(p, analysis);
        DrawTimeline(p, analysis, samples);
        DrawNotes(p, notes);
    }
    // Replaced in one step: drawn into a temporary file beside it, then
    // renamed (a link there is replaced itself, never written through).
    const std::filesystem::path target(path);
    // The three steps run in order and stop at the first failure. The temporary file goes into the
    // target's own folder, since a rename works only within one file system; a bare file name has
    // no parent path and means the current folder.
    StagedFile staged;
    bool saved = staged.open(target.parent_path().empty() ? "." : target.parent_path().string()) &&
                 image.save(QString::fromStdString(staged.temporaryPath()), "PNG") &&
                 staged.commitAs(target.filename().string(), true);
    if (!saved)
        staged.discard();
    // The application goes first, so remarks made while it shuts down still meet the quiet
    // handler.
    app.reset();
    qInstallMessageHandler(previous);
    if (!saved)
        return "Das Bild „" + path + "“ kann nicht geschrieben werden.";
    return {};
}

} // namespace bandix::cli

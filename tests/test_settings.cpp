// The settings file: its text rules, what the window takes from it at creation and what the
// window writes back when it closes.
#include "support/TestWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The settings file and the temporary name beside it. After a successful close the tests expect
// the first to exist and the second to be gone.
const QString Ini = QStringLiteral("phonoquillatix.ini");
const QString Temp = QStringLiteral("phonoquillatix.~in");

// Puts the end after the last part as well: lines({"a", "b"}) is "a\r\nb\r\n". Pass another end
// for files that do not use CR LF.
QString lines(std::initializer_list<const char*> parts, const char* end = "\r\n") {
    QString text;
    for (const char* p : parts)
        text += QString::fromUtf8(p) + QString::fromLatin1(end);
    return text;
}

QByteArray utf8(const QString& s) {
    return s.toUtf8();
}

// Follows links, and gives 0 for a path that stat cannot reach. A test of mode bits therefore does
// not show that the file exists; the callers compare its content too.
mode_t modeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode;
}

// The first line the program writes, with the version the build gave it.
const std::string HeaderText = std::string("[PHONOQUILLATIX V") + core::ProgramVersion + " DX]";
// Points into HeaderText, which is constant, lives as long as the program and is initialised
// before it in this file. The pointer form lets the header stand in the lists given to lines().
const char* const Header = HeaderText.c_str();

// --- Text rules ----------------------------------------------------------------------------

TEST(SettingsText, DecodingByMarkAndLineEnds) {
    // CR LF counts as one end, a lone CR or LF as one each: "a\r\r\nb\n\n" is "a", "", "b", "".
    // Text that stops at a line end has no further empty line, so "a\r\n" is just "a".
    const QString e = QString::fromUtf8("é");
    // The mark at the start picks the encoding and is removed; a second one stays as the character
    // U+FEFF. Without a mark the encoding is Locale. Bytes that form no character become U+FFFD.
    // Rows with NUL bytes give their length, because a plain C string would end at the first NUL.
    struct Case {
        const char* what;
        QByteArray bytes;
        core::TextEncoding encoding;
        QStringList lines;
        bool cut = false;
    } cases[] = {
        {"every line end", "a\r\nb\rc\nd", core::TextEncoding::Locale, {"a", "b", "c", "d"}},
        {"ended last line", "a\r\n", core::TextEncoding::Locale, {"a"}},
        {"CR then CR LF", "a\r\r\nb\n\n", core::TextEncoding::Locale, {"a", "", "b", ""}},
        {"empty file", "", core::TextEncoding::Locale, {}},
        {"locale is UTF-8", "x\xC3\xA9", core::TextEncoding::Locale, {"x" + e}},
        {"malformed bytes",
         "a\xFF"
         "b\xC3",
         core::TextEncoding::Locale,
         {"a\uFFFDb\uFFFD"}},
        {"NUL bytes",
         QByteArray("a\0b\r\n\0", 6),
         core::TextEncoding::Locale,
         {QString(QChar(u'a')) + QChar(0) + QChar(u'b'), QString(QChar(0))}},
        {"UTF-8 mark", "\xEF\xBB\xBFx\xC3\xA9\r\ny", core::TextEncoding::Utf8, {"x" + e, "y"}},
        {"mark only", "\xEF\xBB\xBF", core::TextEncoding::Utf8, {}},
        {"second mark is text",
         "\xEF\xBB\xBF\xEF\xBB\xBFk",
         core::TextEncoding::Utf8,
         {QChar(0xFEFF) + QStringLiteral("k")}},
        {"UTF-16 LE",
         QByteArray("\xFF\xFEk\0=\0\r\0\n\0\xE9\0", 12),
         core::TextEncoding::Utf16LE,
         {"k=", e}},
        {"UTF-16 BE",
         QByteArray("\xFE\xFF\0k\0=\0\n\0\xE9", 10),
         core::TextEncoding::Utf16BE,
         {"k=", e}},
        {"half a code unit",
         QByteArray("\xFF\xFEk\0=", 5),
         core::TextEncoding::Utf16LE,
         {"k\uFFFD"}},
        {"cut: a last line without end is dropped",
         "a\r\nb",
         core::TextEncoding::Locale,
         {"a"},
         true},
        {"cut after a line end", "a\nb\r", core::TextEncoding::Locale, {"a", "b"}, true},
        {"cut in a character",
         QByteArray("\xFF\xFEk\0\n\0=", 7),
         core::TextEncoding::Utf16LE,
         {"k"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // c.cut says the bytes stop at a read limit, not at the end of the file. A last line
        // without its end may then be incomplete and is dropped: "a\r\nb" gives "a" and "b"
        // normally, but "a" alone when cut.
        const core::DecodedText d = core::DecodeTextLines(c.bytes, c.cut);
        EXPECT_EQ(d.encoding, c.encoding);
        EXPECT_EQ(d.lines, c.lines);
    }
}

// The expected bytes are built with Qt's own encoder, apart from the code under test: mark, lines
// joined by CR LF, and one more CR LF at the end.
TEST(SettingsText, EncodingWritesTheMarkAndCrLfAndReadsBack) {
    // The empty last line must survive: the text ends in two CR LF, which decoding turns back into
    // three lines, not two. The accented letter and the Chinese character differ in bytes between
    // the encodings.
    const QStringList text = {"[H]", QString::fromUtf8("LASTFILE=/r\u00e9c/\u4e2d.wav"), ""};
    struct Case {
        core::TextEncoding encoding;
        QByteArray mark;
        QStringConverter::Encoding converter;
    } cases[] = {
        {core::TextEncoding::Locale, "", QStringConverter::Utf8},
        {core::TextEncoding::Utf8, "\xEF\xBB\xBF", QStringConverter::Utf8},
        {core::TextEncoding::Utf16LE, "\xFF\xFE", QStringConverter::Utf16LE},
        {core::TextEncoding::Utf16BE, "\xFE\xFF", QStringConverter::Utf16BE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.encoding));
        const QByteArray bytes = core::EncodeTextLines(text, c.encoding);
        // Made without the flag for writing a byte order mark, so the mark has to come from the
        // table.
        QStringEncoder plain(c.converter);
        EXPECT_EQ(bytes, c.mark + QByteArray(plain.encode(text.join("\r\n") + "\r\n")));
        const core::DecodedText back = core::DecodeTextLines(bytes);
        EXPECT_EQ(back.encoding, c.encoding);
        EXPECT_EQ(back.lines, text);
    }
}

// A line splits at its first "=", which stays with the key: "a=b=c" is "a=" and "b=c". A line
// without "=", or with nothing before it, has no key and gives no value.
TEST(SettingsText, KeyAndFields) {
    struct LineCase {
        QString line;
        std::optional<std::pair<QString, QString>> split;
    } lineCases[] = {
        {"SETTINGS=1,2,", std::pair{"SETTINGS=", "1,2,"}},
        {"a=b=c", std::pair{"a=", "b=c"}},
        {"OVERWRITE=", std::pair{"OVERWRITE=", ""}},
        {"=SETTINGS=1,", std::nullopt},
        {"no key", std::nullopt},
        {"", std::nullopt},
    };
    for (const LineCase& c : lineCases) {
        const auto s = core::SplitSettingLine(c.line);
        // Fatal on a mismatch, because the block below reads both optionals once s is set.
        ASSERT_EQ(s.has_value(), c.split.has_value()) << c.line.toStdString();
        if (s) {
            EXPECT_EQ(s->key, c.split->first);
            EXPECT_EQ(s->value, c.split->second);
        }
    }

    // The lengths sit around the limit of the text after the first field, of which 100 characters
    // count. After "1,", 97 characters and ",3," make exactly 100, so the "4," behind them is
    // lost. 99 characters and their comma just fit; with 100 the comma falls outside and the field
    // is gone.
    const QString f97(97, QLatin1Char('x')), f99(99, QLatin1Char('x')), f100(100, QLatin1Char('x'));
    // The first field is not under that limit: 5000 digits come back whole, and the "2" after them
    // is still read.
    const QString long1(5000, QLatin1Char('7'));
    struct FieldCase {
        const char* what;
        QString value;
        QStringList fields;
    } fieldCases[] = {
        {"four fields", "128,198,0,1,", {"128", "198", "0", "1"}},
        {"last comma missing", "128,198,0,1", {"128", "198", "0"}},
        {"empty", "", {}},
        {"no comma", "abc", {}},
        {"empty fields", ",,", {"", ""}},
        {"first field any length", long1 + ",2,", {long1, "2"}},
        {"97 characters and more", "1," + f97 + ",3,4,", {"1", f97, "3"}},
        {"99 characters and its comma", "1," + f99 + ",3,", {"1", f99}},
        {"100 characters cut", "1," + f100 + ",3,", {"1"}},
        {"cut remainder", "1,2" + f99 + ",", {"1"}},
    };
    for (const FieldCase& c : fieldCases) {
        SCOPED_TRACE(c.what);
        core::SettingFields fields(c.value);
        QStringList got;
        // A field counts when its comma is there, and next() gives nothing from the first one
        // without it. So ",," has two empty fields, while "128,198,0,1" has three and loses the 1.
        while (const auto f = fields.next())
            got << *f;
        EXPECT_EQ(got, c.fields);
    }
}

// The whole text has to be one decimal number: leading blanks and one sign directly before the
// digits are allowed, trailing blanks and tabs are not. Both ends of the 32-bit range convert; one
// step beyond gives no value instead of wrapping round.
TEST(SettingsText, IntegerConversion) {
    struct Case {
        QString text;
        std::optional<std::int32_t> value;
    } cases[] = {
        {"128", 128},
        {"  128", 128},
        {"128 ", std::nullopt},
        {"-35", -35},
        {"+7", 7},
        {"0007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"-", std::nullopt},
        {"- 5", std::nullopt},
        {"\t5", std::nullopt},
        {"1.0", std::nullopt},
        {"abc", std::nullopt},
        // Hexadecimal forms are not numbers here; the writer never produces them.
        {"$80", std::nullopt},
        {"0x80", std::nullopt},
        {"-$1", std::nullopt},
        // Digits of other scripts are not decimal digits.
        {QString::fromUtf8("\u0661"), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(core::SettingToInt(c.text), c.value) << '"' << c.text.toStdString() << '"';
}

// The split is at the last "/"; a backslash or a drive's colon does not part folder and name. The
// folder loses its closing slash unless it is the root or another slash stands before it:
// "/Rec/x.wav" gives "/Rec", but "/a//x.wav" gives "/a//". A final ".wav" is taken off the name,
// earlier dots stay, and a dot in a folder's name has no effect.
TEST(SettingsText, LastFileSplit) {
    struct Case {
        QString value, folder, name;
    } cases[] = {
        {"/MyRecord.wav", "/", "MyRecord"},
        {"/home/u/Rec/MyRecord.wav", "/home/u/Rec", "MyRecord"},
        {"/Rec/take.one.wav", "/Rec", "take.one"},
        {"/Rec/noext", "/Rec", "noext"},
        {"/Rec/.wav", "/Rec", ""},
        {"/a.b/c", "/a.b", "c"},
        {"/Rec/", "/Rec", ""},
        {"//x.wav", "//", "x"},
        {"/a//x.wav", "/a//", "x"},
        {"take.wav", "", "take"},
        {"C:MyRecord.wav", "", "C:MyRecord"},
        {"/d:/rec:1.wav", "/d:", "rec:1"},
        {"C:\\Rec\\x.wav", "", "C:\\Rec\\x"},
    };
    for (const Case& c : cases) {
        const core::LastFileParts p = core::SplitLastFile(c.value);
        EXPECT_EQ(p.folder, c.folder) << c.value.toStdString();
        EXPECT_EQ(p.name, c.name) << c.value.toStdString();
    }
}

// --- The settings as data ------------------------------------------------------------------

std::string describe(const core::Settings& s) {
    // "none" keeps an edge that was not read apart from one read as 0.
    const auto edge = [](std::optional<std::int32_t> e) {
        return e ? std::to_string(*e) : std::string("none");
    };
    std::string out = "encoding " + std::to_string(int(s.encoding)) + ", top " + edge(s.top) +
                      ", left " + edge(s.left) + ", on top " + std::to_string(s.stayOnTop) +
                      ", record at launch '" + s.recordAtLaunch.toStdString() + "' ticked " +
                      std::to_string(s.recordAtLaunchTicked) + ", last file '" +
                      s.lastFile.toStdString() + "', format";
    // Prints a pick as the row selected now, then the last row that was validly picked: "-1/0" is
    // a list with no selection whose value still comes from row 0.
    for (const core::FormatPick& p : s.format)
        out += " " + std::to_string(p.row) + "/" + edge(p.lastRow);
    return out + ", notify " + std::to_string(s.notifyIfExists);
}

// The text comparison makes a failure readable; the == after it also covers a difference that
// describe does not print.
void expectSettings(const core::Settings& have, const core::Settings& want) {
    EXPECT_EQ(describe(have), describe(want));
    EXPECT_TRUE(have == want);
}

// Starts from default settings, so a table row names just the members its file changes.
core::Settings settingsWith(const std::function<void(core::Settings&)>& change) {
    core::Settings s;
    change(s);
    return s;
}

// cutFile puts the read limit inside its LASTFILE line. OVERWRITE takes 13 bytes, the filler the
// limit less 25, the CR LF two more: that is ten short of the limit, so "LASTFILE=/" is the last
// text read, and that line is dropped for want of its end.
TEST(SettingsData, ReadKeepsTheRulesOfEveryEarlierVersion) {
    using core::FormatList;
    // A line the read limit cuts through: neither it nor anything after it is read.
    const QByteArray cutFile = "OVERWRITE=N\r\n" +
                               QByteArray(core::SettingsFileReadLimit - 13 - 12, '#') +
                               "\r\nLASTFILE=/cut/x.wav\r\n";
    // The rows with several SETTINGS lines show what carries over. After "10,x,1,1," the bad left
    // stays in force, so "30,40,1,1," gives its top of 30 and nothing else. Stay-on-top is turned
    // over by a 1 and left alone by a 0: the values 1, 0, 1 go on, on, off.
    struct Case {
        const char* what;
        QByteArray file;
        core::Settings want;
    } cases[] = {
        {"empty file", "", {}},
        {"a file as written",
         utf8(lines({Header, "SETTINGS=128,198,1,1,", "LASTFILE=/Rec/MyTake.wav", "FORMAT=1,3,0,",
                     "OVERWRITE=N"})),
         settingsWith([](core::Settings& s) {
             // The file has top before left, so 128 is the top edge and 198 the left.
             s.top = 128, s.left = 198, s.stayOnTop = true;
             s.recordAtLaunch = "1", s.recordAtLaunchTicked = true;
             s.lastFile = "/Rec/MyTake.wav";
             s.pick(FormatList::Channels) = {1, 1};
             // Picked from the list, so the row selected now and the last row picked are both 3.
             s.pick(FormatList::Rate) = {3, 3};
             s.pick(FormatList::Bits) = {0, 0};
             s.notifyIfExists = false;
         })},
        {"a left that does not convert spoils the later lines but their top",
         utf8(lines({"SETTINGS=10,x,1,1,", "SETTINGS=30,40,1,1,"})),
         settingsWith([](core::Settings& s) { s.top = 30; })},
        {"a top read with its left, then one without",
         utf8(lines({"SETTINGS=10,20,0,", "SETTINGS=30,x,"})),
         settingsWith([](core::Settings& s) { s.top = 30, s.left = 20; })},
        {"each stay-on-top 1 turns the style over: twice is back",
         utf8(lines({"SETTINGS=0,0,1,", "SETTINGS=0,0,0,", "SETTINGS=5,0,1,"})),
         settingsWith([](core::Settings& s) { s.top = 5, s.left = 0; })},
        {"the tick stays once set; the text is the last one, as it came",
         utf8(lines({"SETTINGS=0,0,0,1,", "SETTINGS=0,0,0,yes,"})),
         settingsWith([](core::Settings& s) {
             // The first line's "1" sets the tick. The second line's "yes" replaces the text but
             // does not take the tick away, so the two members differ on purpose.
             s.top = 0, s.left = 0, s.recordAtLaunch = "yes", s.recordAtLaunchTicked = true;
         })},
        {"a row picked and then left keeps its value",
         utf8(lines({"FORMAT=0,1,0,", "FORMAT=-1,x,9,"})), settingsWith([](core::Settings& s) {
             // "FORMAT=-1,x,9," after "FORMAT=0,1,0,": -1 and 9 select nothing, so channels and
             // bits lose their row and keep 0 as the last one picked. The x is no number and
             // leaves the rate at row 1.
             s.pick(FormatList::Channels) = {-1, 0};
             s.pick(FormatList::Rate) = {1, 1};
             s.pick(FormatList::Bits) = {-1, 0};
         })},
        {"indices outside the lists pick nothing; a short line stops early",
         utf8(lines({"FORMAT=2,4,2,", "FORMAT=1,"})), settingsWith([](core::Settings& s) {
             // The lists have two, four and two rows, so 2, 4 and 2 are each one past the end. The
             // second line then picks the channels and stops, which leaves rate and bits without a
             // pick.
             s.pick(FormatList::Channels) = {1, 1};
         })},
        {"an empty last file keeps the one before", utf8(lines({"LASTFILE=/a/b.wav", "LASTFILE="})),
         settingsWith([](core::Settings& s) { s.lastFile = "/a/b.wav"; })},
        {"only Y asks before overwriting", utf8(lines({"OVERWRITE=Y", "OVERWRITE=y"})),
         settingsWith([](core::Settings& s) { s.notifyIfExists = false; })},
        {"U+2029 and U+FDD0 end lines too",
         utf8(QString("LASTFILE=/x/y.wav") + QChar(0x2029) + "OVERWRITE=N" + QChar(0xFDD0) +
              "FORMAT=0,"),
         settingsWith([](core::Settings& s) {
             s.lastFile = "/x/y.wav", s.notifyIfExists = false;
             s.pick(FormatList::Channels) = {0, 0};
         })},
        {"UTF-16 with its mark", QByteArray("\xFE\xFF\0O\0V\0E\0R\0W\0R\0I\0T\0E\0=\0N", 24),
         settingsWith([](core::Settings& s) {
             // The mark takes 2 of the 24 bytes, the 11 characters of "OVERWRITE=N" the other 22.
             // The line has no end, yet it is read, because the file was not cut. The encoding is
             // kept for writing.
             s.encoding = core::TextEncoding::Utf16BE, s.notifyIfExists = false;
         })},
        {"only the start of a large file", cutFile + QByteArray(4096, 'x'),
         settingsWith([](core::Settings& s) { s.notifyIfExists = false; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectSettings(core::Settings::read(c.file), c.want);
    }
}

// Compares whole files, so order, line ends and closing commas count as much as the values.
// Reading the result back must then give equal settings.
TEST(SettingsData, WriteGivesTheFileByteForByteAndReadsBack) {
    core::Settings s;
    s.encoding = core::TextEncoding::Utf16LE;
    // A negative edge, the largest 32-bit one and a free text in the fourth field. That text is
    // not "1", so recordAtLaunchTicked stays false here and after reading back.
    s.top = -12, s.left = 2147483647, s.stayOnTop = true, s.recordAtLaunch = "yes";
    s.lastFile = QString("/srv/a b/") + QChar(0x4e2d) + ".wav";
    // Just the rate is picked; the other two lists are written as -1.
    s.pick(core::FormatList::Rate) = {2, 2};
    s.notifyIfExists = false;
    // Writes no mark of its own, hence the two bytes put in front of the expected file.
    QStringEncoder utf16(QStringConverter::Utf16LE);
    const QByteArray want =
        "\xFF\xFE" + QByteArray(utf16(lines({Header, "SETTINGS=-12,2147483647,1,yes,"}) +
                                      "LASTFILE=" + s.lastFile + "\r\n" +
                                      lines({"FORMAT=-1,2,-1,", "OVERWRITE=N"})));
    EXPECT_EQ(s.write(), want);
    expectSettings(core::Settings::read(s.write()), s);

    // Edges never read are written as 0; a line break in a name makes lines of the file.
    core::Settings fresh;
    // Each break inside the name becomes CR LF, so LASTFILE spreads over three lines. This file
    // would not read back to the same name, and so there is no second round trip.
    fresh.lastFile = QString("/a\nb/c") + QChar(0x2029) + "d.wav";
    EXPECT_EQ(fresh.write(), utf8(lines({Header, "SETTINGS=0,0,0,0,", "LASTFILE=/a", "b/c", "d.wav",
                                         "FORMAT=-1,-1,-1,", "OVERWRITE=Y"})));
}

// --- The window ----------------------------------------------------------------------------

// What the settings reader leaves in the window.
struct Loaded {
    // The defaults describe a window for which no settings line took effect, so a table row sets
    // just what its file changes.
    QPoint pos;
    bool onTop = false;
    bool startRecord = false;
    QString savedStartRecord = "0";
    QString folder = "%F"; // %F: the program's folder
    QString name = "MyRecord";
    // The selected rows are kept apart from the format in use: with -1 in all three boxes the
    // window still records two channels at 44100 Hz and 16 bits.
    int stereo = -1, frequency = -1, bits = -1;
    int channels = 2, sampleRate = 44100, bitsPerSample = 16;
    bool overwrite = true;
};

// Gathers the state from the widgets and the window's getters, and checks on the way that values
// shown in two places agree. folder is the real program folder of this run.
Loaded stateOf(MainWindow& w, const QString& folder) {
    Loaded s;
    s.pos = w.pos();
    s.onTop = w.StayOnTop();
    EXPECT_EQ(ui(w).stayOnTopAction->isChecked(), s.onTop) << "the tick mirrors the style";
    s.startRecord = ui(w).recordAtLaunchAction->isChecked();
    s.savedStartRecord = w.Settings().recordAtLaunch;
    // Puts %F back for the program's folder, which differs from run to run, so the tables can hold
    // fixed text.
    s.folder = QString(ui(w).folderEdit->text()).replace(folder, "%F");
    s.name = ui(w).nameEdit->text();
    EXPECT_EQ(ui(w).targetLabel->text(), w.targetName());
    s.stereo = ui(w).channelsBox->currentIndex();
    s.frequency = ui(w).rateBox->currentIndex();
    s.bits = ui(w).bitsBox->currentIndex();
    s.channels = w.channels();
    s.sampleRate = w.sampleRate();
    s.bitsPerSample = w.bitsPerSample();
    s.overwrite = ui(w).askBeforeOverwrite->isChecked();
    return s;
}

// Compares member by member, so a failure names the value that differs.
void expectState(const Loaded& have, const Loaded& want) {
    EXPECT_EQ(have.pos, want.pos);
    EXPECT_EQ(have.onTop, want.onTop);
    EXPECT_EQ(have.startRecord, want.startRecord);
    EXPECT_EQ(have.savedStartRecord, want.savedStartRecord);
    EXPECT_EQ(have.folder, want.folder);
    EXPECT_EQ(have.name, want.name);
    EXPECT_EQ(have.stereo, want.stereo);
    EXPECT_EQ(have.frequency, want.frequency);
    EXPECT_EQ(have.bits, want.bits);
    EXPECT_EQ(have.channels, want.channels);
    EXPECT_EQ(have.sampleRate, want.sampleRate);
    EXPECT_EQ(have.bitsPerSample, want.bitsPerSample);
    EXPECT_EQ(have.overwrite, want.overwrite);
}

// Takes left before top as QPoint does, the reverse of the file: "SETTINGS=128,198," is at(198,
// 128).
Loaded at(int left, int top, Loaded s = {}) {
    s.pos = {left, top};
    return s;
}

TEST(SettingsReader, FilesInStateAndFileOut) {
    // Blanks for a left edge right-aligned in a long field. 97 of them and "20" make 99
    // characters, which with the comma fill the 100 that count, so the stay-on-top field after it
    // is lost. 98 and "20" leave no room for the comma, and the left edge itself is not read.
    const QString h100(100, QLatin1Char(' ')), h99(99, QLatin1Char(' '));
    // A line that the read limit cuts through, then more than a megabyte that is never read.
    const QString beforeLimit =
        "OVERWRITE=N\r\n#" + QString(core::SettingsFileReadLimit - 20, ' ') + "\r\n";
    // beforeLimit ends four characters short of the limit, so reading stops after "LAST". That
    // line is dropped and the SETTINGS lines behind it are not seen, which leaves OVERWRITE=N as
    // the one setting with effect.
    const QString tooLong = beforeLimit + "LASTFILE=/cut/x.wav\r\nSETTINGS=5,6,1,1,\r\n" +
                            QString(1 << 20, QLatin1Char('x')) + "\r\nSETTINGS=7,8,1,1,\r\n";
    Loaded example = at(198, 128);
    example.startRecord = true;
    example.savedStartRecord = "1";
    example.folder = "%F/Rec";
    example.name = "MyTake";
    // Rows 1, 3 and 1 are stereo, 44100 Hz and 16 bits, the same as the default format, so the
    // three format numbers need no change.
    example.stereo = 1, example.frequency = 3, example.bits = 1;
    // The text "yes" is kept for writing, but the menu entry stays unticked.
    Loaded yes;
    yes.savedStartRecord = "yes";
    // For "FORMAT=0,9,0,": mono and 8 bits are picked. There is no row 9, so the rate has no
    // selection and stays at 44100 Hz.
    Loaded format090;
    format090.stereo = 0, format090.bits = 0, format090.channels = 1, format090.bitsPerSample = 8;
    Loaded formatX31;
    formatX31.frequency = 3, formatX31.bits = 1;
    // For "FORMAT=0,0,0," and then "FORMAT=5,x,1,": the 5 clears the channels box, but mono stays
    // in use; the x leaves the rate at row 0, 8000 Hz; the bits move on to row 1, 16 bits.
    Loaded deselected;
    deselected.channels = 1, deselected.frequency = 0, deselected.sampleRate = 8000,
    deselected.bits = 1;
    Loaded root;
    root.folder = "/", root.name = "MyRecord";
    Loaded nested;
    nested.folder = "%F/a/b.c", nested.name = "take.one";
    Loaded unticked;
    unticked.overwrite = false;
    // Built on unticked because both files that use it contain OVERWRITE=N.
    Loaded reordered = at(0, 0, unticked);
    reordered.folder = "/x", reordered.name = "y", reordered.stereo = 0, reordered.channels = 1;

    struct Case {
        const char* what;
        QString file; // %F stands for the program's folder
        Loaded state;
        QString written; // the five lines after the header
    } cases[] = {
        {"a file as written",
         lines({Header, "SETTINGS=128,198,0,1,", "LASTFILE=%F/Rec/MyTake.wav", "FORMAT=1,3,1,",
                "OVERWRITE=Y"}),
         example,
         lines({"SETTINGS=128,198,0,1,", "LASTFILE=%F/Rec/MyTake.wav", "FORMAT=1,3,1,",
                "OVERWRITE=Y"})},
        {"no closing comma: the fourth field is not used", "SETTINGS=128,198,0,1", at(198, 128),
         lines({"SETTINGS=128,198,0,0,", "LASTFILE=%F/MyRecord.wav", "FORMAT=-1,-1,-1,",
                "OVERWRITE=Y"})},
        {"top does not convert", "SETTINGS=abc,198,1,1,", at(0, 0),
         lines(
             {"SETTINGS=0,0,0,0,", "LASTFILE=%F/MyRecord.wav", "FORMAT=-1,-1,-1,", "OVERWRITE=Y"})},
        {"left does not convert", "SETTINGS=128,abc,1,1,", at(0, 128),
         lines({"SETTINGS=128,0,0,0,", "LASTFILE=%F/MyRecord.wav", "FORMAT=-1,-1,-1,",
                "OVERWRITE=Y"})},
        {"leading blank converts, trailing does not", "SETTINGS= 128,198 ,1,1,", at(0, 128),
         lines({"SETTINGS=128,0,0,0,", "LASTFILE=%F/MyRecord.wav", "FORMAT=-1,-1,-1,",
                "OVERWRITE=Y"})},
        {"the mark stays for later lines: only their top is used",
         lines({"SETTINGS=x,1,1,1,", "SETTINGS=50,60,1,1,", "SETTINGS=-70,80,1,1,"}), at(0, -70),
         lines({"SETTINGS=-70,0,0,0,", "LASTFILE=%F/MyRecord.wav", "FORMAT=-1,-1,-1,",
                "OVERWRITE=Y"})},
        {"two stay-on-top lines toggle twice",
         lines({"SETTINGS=10,20,1,0,", "SETTINGS=30,40,1,0,"}), at(40, 30),
         lines({"SETTINGS=30,40,0,0,", "LASTFILE=%F/MyRecord.wav", "FORMAT=-1,-1,-1,",
                "OVERWRITE=Y"})},
        {"a 99-character field is read, nothing after it",
         "SETTINGS=10," + h99.chopped(2) + "20,1,", at(20, 10),
         lines({"SETTINGS=10,20,0,0,", "LASTFILE=%F/MyRecord.wav", "FORMAT=-1,-1,-1,",
                "OVERWRITE=Y"})},
        {"a 100-character field ends the line", "SETTINGS=10," + h100.chopped(2) + "20,1,",
         at(0, 10),
         lines({"SETTINGS=10,0,0,0,", "LASTFILE=%F/MyRecord.wav", "FORMAT=-1,-1,-1,",
                "OVERWRITE=Y"})},
        {"start-record field kept as text", "SETTINGS=0,0,0,yes,", yes,
         lines({"SETTINGS=0,0,0,yes,", "LASTFILE=%F/MyRecord.wav", "FORMAT=-1,-1,-1,",
                "OVERWRITE=Y"})},
        {"hexadecimal is not converted", "SETTINGS=$80,0x10,1,1,", at(0, 0),
         lines(
             {"SETTINGS=0,0,0,0,", "LASTFILE=%F/MyRecord.wav", "FORMAT=-1,-1,-1,", "OVERWRITE=Y"})},
        {"other keys and lines are ignored",
         lines({"settings=1,2,1,1,", " SETTINGS=1,2,1,1,", "SETTINGS =1,2,1,1,", "=SETTINGS=1,2,",
                "", "\tSETTINGS=1,2,1,1,", "OVERWRITE=y"}),
         unticked,
         lines(
             {"SETTINGS=0,0,0,0,", "LASTFILE=%F/MyRecord.wav", "FORMAT=-1,-1,-1,", "OVERWRITE=N"})},
        {"empty overwrite value", "OVERWRITE=", unticked,
         lines(
             {"SETTINGS=0,0,0,0,", "LASTFILE=%F/MyRecord.wav", "FORMAT=-1,-1,-1,", "OVERWRITE=N"})},
        {"format index out of range", "FORMAT=0,9,0,", format090,
         lines({"SETTINGS=0,0,0,0,", "LASTFILE=%F/MyRecord.wav", "FORMAT=0,-1,0,", "OVERWRITE=Y"})},
        {"format field that does not convert", "FORMAT=x,3,1,", formatX31,
         lines({"SETTINGS=0,0,0,0,", "LASTFILE=%F/MyRecord.wav", "FORMAT=-1,3,1,", "OVERWRITE=Y"})},
        {"deselecting keeps the format value", lines({"FORMAT=0,0,0,", "FORMAT=5,x,1,"}),
         deselected,
         lines({"SETTINGS=0,0,0,0,", "LASTFILE=%F/MyRecord.wav", "FORMAT=-1,0,1,", "OVERWRITE=Y"})},
        {"last file in the root", "LASTFILE=/MyRecord.wav", root,
         lines({"SETTINGS=0,0,0,0,", "LASTFILE=/MyRecord.wav", "FORMAT=-1,-1,-1,", "OVERWRITE=Y"})},
        {"nested folders and several dots", "LASTFILE=%F/a/b.c/take.one.wav", nested,
         lines({"SETTINGS=0,0,0,0,", "LASTFILE=%F/a/b.c/take.one.wav", "FORMAT=-1,-1,-1,",
                "OVERWRITE=Y"})},
        {"empty last file", "LASTFILE=", Loaded{},
         lines(
             {"SETTINGS=0,0,0,0,", "LASTFILE=%F/MyRecord.wav", "FORMAT=-1,-1,-1,", "OVERWRITE=Y"})},
        {"extra lines, other order: five lines come back",
         lines({"OVERWRITE=N", "COLOR=red", "FORMAT=0,", "LASTFILE=/x/y.wav", Header, Header},
               "\n"),
         reordered,
         lines({"SETTINGS=0,0,0,0,", "LASTFILE=/x/y.wav", "FORMAT=0,-1,-1,", "OVERWRITE=N"})},
        {"a paragraph separator or U+FDD0 ends a line too",
         QString("LASTFILE=/x/y.wav") + QChar(0x2029) + "OVERWRITE=N" + QChar(0xFDD0) + "FORMAT=0,",
         reordered,
         lines({"SETTINGS=0,0,0,0,", "LASTFILE=/x/y.wav", "FORMAT=0,-1,-1,", "OVERWRITE=N"})},
        {"only the start of a large file is read, and no line cut short", tooLong, unticked,
         lines(
             {"SETTINGS=0,0,0,0,", "LASTFILE=%F/MyRecord.wav", "FORMAT=-1,-1,-1,", "OVERWRITE=N"})},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new environment for each row, so the file one row writes is not read by the next.
        TestEnvironment env(TestEnvironment::Sound::Scripted);
        const QString folder = env.folder();
        // The file must be in place before makeWindow, since the window reads its settings while
        // it is created.
        env.files->writeFile(env.path(Ini), utf8(QString(c.file).replace("%F", folder)));
        auto w = env.makeWindow();
        // Values that cannot be used are passed over in silence: no row may bring up a dialog.
        EXPECT_EQ(env.dialogs.calls, std::vector<DialogCall>{});
        // For "x,1,1,1,", "50,60,1,1," and "-70,80,1,1," the x spoils the fields after the top in
        // all three lines, so the position is left 0 and top -70, and the window is not on top.
        expectState(stateOf(*w, folder), c.state);

        w->close();
        EXPECT_EQ(env.terminations, 1);
        const QByteArray out = env.files->readFile(env.path(Ini));
        // The header is the program's own whatever the input held: a file with two headers, or
        // with none, comes back with one and the four settings lines in fixed order.
        const QString want = QString::fromLatin1(Header) + QStringLiteral("\r\n") + c.written;
        EXPECT_EQ(out, utf8(QString(want).replace("%F", folder)));
        EXPECT_FALSE(env.files->fileExists(env.path(Temp)));
    }
}

// The file asks for the largest top and the smallest left, so the window should land far below and
// far to the left. The bounds are loose because the exact place depends on what window geometry
// can hold.
TEST(SettingsReader, ExtremeWindowEdgesAreHarmless) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    env.files->writeFile(env.path(Ini), "SETTINGS=2147483647,-2147483648,0,0,");
    auto w = env.makeWindow();
    // Far outside any screen, as asked, but within what window geometry can hold.
    EXPECT_LT(w->pos().x(), -1000000);
    EXPECT_GT(w->pos().y(), 1000000);
    w->close();
    const QStringList written = core::DecodeTextLines(env.files->readFile(env.path(Ini))).lines;
    // Entry 1 is the SETTINGS line, after the header. It must hold the position the window really
    // has, top first, not the numbers that were read.
    EXPECT_EQ(written.value(1),
              QStringLiteral("SETTINGS=%1,%2,0,0,").arg(w->pos().y()).arg(w->pos().x()));
}

// The text is already just what the program writes, header and line order included, so opening and
// closing without a change must give back the same bytes.
TEST(SettingsReader, EncodingsAreReadAndWrittenBackWithTheirMark) {
    const QString text = lines({Header, "SETTINGS=5,6,0,0,", "LASTFILE=/r\u00e9c/\u4e2d\u6587.wav",
                                "FORMAT=0,2,0,", "OVERWRITE=N"});
    struct Case {
        const char* what;
        QByteArray mark;
        QStringConverter::Encoding converter;
    } cases[] = {
        {"UTF-8 with mark", "\xEF\xBB\xBF", QStringConverter::Utf8},
        {"UTF-16 LE", "\xFF\xFE", QStringConverter::Utf16LE},
        {"UTF-16 BE", "\xFE\xFF", QStringConverter::Utf16BE},
        {"locale, no mark", "", QStringConverter::System},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestEnvironment env(TestEnvironment::Sound::Scripted);
        // The converter adds no mark, so the mark comes from the table; the last row has none and
        // uses the system's encoding.
        QStringEncoder encode(c.converter);
        const QByteArray file = c.mark + QByteArray(encode(text));
        env.files->writeFile(env.path(Ini), file);
        auto w = env.makeWindow();
        EXPECT_EQ(ui(w).folderEdit->text(), QString::fromUtf8("/r\u00e9c"));
        EXPECT_EQ(ui(w).nameEdit->text(), QString::fromUtf8("\u4e2d\u6587"));
        // "SETTINGS=5,6," is top 5, left 6, and QPoint takes the left first.
        EXPECT_EQ(w->pos(), QPoint(6, 5));
        w->close();
        EXPECT_EQ(env.files->readFile(env.path(Ini)), file);
    }
}

TEST(SettingsWriter, FirstStartWritesFiveLinesReadOnly) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    auto w = env.makeWindow();
    // Left -12 and top 34, which the file lists as "34,-12". The negative value shows that the
    // sign is written.
    w->move(-12, 34);
    w->close();
    EXPECT_EQ(env.dialogs.calls, std::vector<DialogCall>{});
    const QString ini = env.path(Ini);
    EXPECT_EQ(env.files->readFile(ini),
              utf8(lines({Header, "SETTINGS=34,-12,0,0,"}) + "LASTFILE=" + env.folder() +
                   "/MyRecord.wav\r\n" + lines({"FORMAT=-1,-1,-1,", "OVERWRITE=Y"})));
    // 0222 covers the write bits of owner, group and others; none may be set.
    EXPECT_EQ(modeOf(ini) & 0222, 0u) << "read-only between runs";
    EXPECT_FALSE(env.files->fileExists(env.path(Temp)));
    EXPECT_EQ(QDir::currentPath(), env.folder()) << "the program's folder became current";
}

// Covers both ways a setting can change, through the menus and directly in the controls, and
// expects them together in one file.
TEST(SettingsWriter, WhatTheUserChangedIsWritten) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    auto w = env.makeWindow();
    w->ClickMenu(ui(w).stayOnTopAction);
    w->ClickMenu(ui(w).recordAtLaunchAction);
    EXPECT_TRUE(ui(w).recordAtLaunchAction->isChecked());
    EXPECT_EQ(w->Settings().recordAtLaunch, QStringLiteral("1"));
    // Off and on again, so the entry was clicked three times and ends ticked. The file must
    // therefore have 1 in the fourth field.
    w->ClickMenu(ui(w).recordAtLaunchAction);
    w->ClickMenu(ui(w).recordAtLaunchAction);
    ui(w).askBeforeOverwrite->setChecked(false);
    // The one list touched: row 0 is written for the bits, while the other two stay -1 although
    // their boxes show a text.
    ui(w).bitsBox->setCurrentIndex(0);
    ui(w).folderEdit->setText(QStringLiteral("/srv/rec"));
    ui(w).nameEdit->setText(QStringLiteral("b"));
    w->move(3, 4);
    EXPECT_FALSE(env.files->fileExists(env.path(Ini))) << "nothing is written before closing";
    w->close();
    EXPECT_EQ(env.files->readFile(env.path(Ini)),
              utf8(lines({Header, "SETTINGS=4,3,1,1,", "LASTFILE=/srv/rec/b.wav", "FORMAT=-1,-1,0,",
                          "OVERWRITE=N"})));
}

// Every line of the file ends in CR LF: a line break inside a name ends a line of the file.
TEST(SettingsWriter, LineBreaksInANameAreLinesOfTheFile) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    auto w = env.makeWindow();
    // Folder, "/", name and ".wav" are joined before the breaks count, so one line holds the end
    // of the folder and the start of the name: "c/d". The CR LF in the folder makes one break, not
    // two.
    ui(w).folderEdit->setText(QStringLiteral("/srv/a\nb\r\nc"));
    ui(w).nameEdit->setText(QString("d") + QChar(0x2029) + "e\rf" + QChar(0xFDD1) + "g");
    w->close();
    EXPECT_EQ(env.files->readFile(env.path(Ini)),
              utf8(lines({Header, "SETTINGS=0,0,0,0,", "LASTFILE=/srv/a", "b", "c/d", "e", "f",
                          "g.wav", "FORMAT=-1,-1,-1,", "OVERWRITE=Y"})));
}

// The program leaves its settings file read-only, and a close that went wrong may leave the
// temporary file behind. Neither may stop the next close or raise a dialog.
TEST(SettingsWriter, ReadOnlyFilesOfAnEarlierRunAreReplacedSilently) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    const QString ini = env.path(Ini), temp = env.path(Temp);
    env.files->writeFile(ini, "OVERWRITE=N\r\n");
    env.files->writeFile(temp, "left behind by a failed rename");
    env.files->setReadOnly(ini, true);
    env.files->setReadOnly(temp, true);
    auto w = env.makeWindow();
    // Shows that the read-only file was read. The box is then turned the other way, so the file
    // found after closing cannot be the old one.
    EXPECT_FALSE(ui(w).askBeforeOverwrite->isChecked());
    ui(w).askBeforeOverwrite->setChecked(true);
    w->close();
    EXPECT_EQ(env.dialogs.calls, std::vector<DialogCall>{});
    EXPECT_TRUE(env.files->readFile(ini).endsWith("OVERWRITE=Y\r\n"));
    EXPECT_EQ(modeOf(ini) & 0222, 0u);
    EXPECT_FALSE(env.files->fileExists(temp));
}

// Only regular files under the two names are the writer's: a link (to a file elsewhere, to a
// FIFO, dangling) or a folder under either name is refused as any unwritable settings file is,
// and nothing outside the program's own names is created or changed, neither its bytes nor its
// mode. Every fixture lives in the test's folders; a device is stood for by a FIFO elsewhere.
TEST(SettingsWriter, NothingIsWrittenThroughALinkOrOverAnotherKindOfFile) {
    // What one path was like at a given moment. The defaulted == compares all members, so a
    // changed mode, link target or byte makes two entries differ.
    struct Entry {
        QString path;
        bool exists = false;
        mode_t mode = 0;
        QByteArray bytes;
        QString link;
        bool operator==(const Entry&) const = default;
    };
    const auto entry = [](const QString& path) {
        Entry e;
        e.path = path;
        struct stat st {};
        // lstat describes a link itself, where stat would describe its target. A path that does
        // not exist gives an entry with exists false, which can be compared like the others.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return e;
        e.exists = true;
        e.mode = st.st_mode;
        e.link = QFile::symLinkTarget(path);
        QFile f(path);
        // The kind of file is tested before opening: opening a FIFO for reading waits for a writer
        // and would hang the test.
        if (S_ISREG(st.st_mode) && f.open(QIODevice::ReadOnly))
            e.bytes = f.readAll();
        return e;
    };
    QTemporaryDir elsewhere;
    const QString readOnly = elsewhere.filePath(QStringLiteral("read-only.txt"));
    const QString fifo = elsewhere.filePath(QStringLiteral("device"));
    // Not created by the test at all. A writer that followed a link to it would make it appear,
    // and the comparison after closing would show that.
    const QString nowhere = elsewhere.filePath(QStringLiteral("nowhere"));
    const QString folder = elsewhere.filePath(QStringLiteral("folder"));
    struct Case {
        const char* what;
        QString name;   // Ini or Temp
        QString target; // a link to it; null: a folder under the name
    } cases[] = {
        {"settings file linked to a read-only file elsewhere", Ini, readOnly},
        {"settings file linked to a device", Ini, fifo},
        {"settings file linked to nothing", Ini, nowhere},
        {"a folder named as the settings file", Ini, QString()},
        {"temporary file linked to nothing", Temp, nowhere},
        {"temporary file linked to a read-only file elsewhere", Temp, readOnly},
        {"temporary file linked to a folder elsewhere", Temp, folder},
        {"a folder named as the temporary file", Temp, QString()},
    };
    const QByteArray old = "OVERWRITE=N\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestEnvironment env(TestEnvironment::Sound::Scripted);
        // The folder elsewhere is shared by all rows, so its fixtures are removed and made anew
        // for each one.
        QFile::remove(readOnly);
        QFile::remove(fifo);
        QDir(folder).removeRecursively();
        env.files->writeFile(readOnly, "somebody's\n");
        // Set explicitly, because the mode a new file gets depends on the process's umask.
        ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        ASSERT_TRUE(QDir().mkdir(folder));
        // With the trouble at the temporary name, an ordinary settings file is there as well; it
        // must still hold its old line after the failed close.
        if (c.name == Temp)
            env.files->writeFile(env.path(Ini), old);
        if (c.target.isNull()) {
            ASSERT_TRUE(QDir().mkdir(env.path(c.name)));
            ASSERT_EQ(::chmod(QFile::encodeName(env.path(c.name)).constData(), 0755), 0);
        } else {
            ASSERT_TRUE(QFile::link(c.target, env.path(c.name)));
        }
        const QStringList names = {env.path(Ini), env.path(Temp), readOnly, fifo, nowhere, folder};
        std::vector<Entry> before;
        for (const QString& n : names)
            before.push_back(entry(n));
        // System makes the listing include dangling links and FIFOs, which QDir otherwise leaves
        // out. The six paths compared above would not reveal a new file under some other name.
        const QStringList folderBefore =
            QDir(env.folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
        {
            // In a block of its own, so the comparisons below also cover what the window's
            // destruction does.
            auto w = env.makeWindow();
            ui(w).askBeforeOverwrite->setChecked(true);
            w->close();
            EXPECT_EQ(env.terminations, 1) << "the window still closes";
        }
        // Exactly one message: reading such a settings file at creation raises none, and the
        // failed write at closing raises a single one.
        EXPECT_EQ(env.dialogs.calls,
                  (std::vector<DialogCall>{{"error", "Can't create phonoquillatix.ini"}}));
        for (std::size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(entry(names[i]) == before[i], true) << names[i].toStdString();
        // The entry for this folder holds its mode but not its content, so a file moved into it
        // through the link is looked for here.
        EXPECT_TRUE(QDir(folder).isEmpty());
        EXPECT_EQ(QDir(env.folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System),
                  folderBefore)
            << "a name was made or removed";
    }
}

// Closes a window whose program folder takes no new file.
void closeInUnwritableFolder(const QString& folder) {
    // Builds the window by hand on a folder that is handed in, because it also runs in a child
    // process that did not make that folder. The file access is real; dialogs, shell and sound are
    // fakes.
    FakeDialogs dialogs;
    FakeShell shell;
    auto files = platform::makeFiles();
    auto processes = platform::makeProcesses();
    auto clipboard = platform::makeClipboard();
    FakeSoundSystem sound;
    auto remote = platform::makeRemoteTransport();
    // Holds plain pointers to the objects above. They are declared before the window and so
    // outlive it.
    const platform::Platform view{&dialogs,        &shell, files.get(), processes.get(),
                                  clipboard.get(), &sound, remote.get()};
    MainWindow w(UnitStartup(folder + QStringLiteral("/phonoquillatix"), *files), view);
    int terminations = 0;
    w.setTerminateApplication([&] { ++terminations; });
    EXPECT_FALSE(ui(w).askBeforeOverwrite->isChecked()) << "the old settings were read";
    w.close();
    EXPECT_EQ(dialogs.calls,
              (std::vector<DialogCall>{{"error", "Can't create phonoquillatix.ini"}}));
    EXPECT_EQ(terminations, 1) << "the window still closes";
}

TEST(SettingsWriter, UnwritableProgramFolderIsReportedAndTheWindowCloses) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    const QString ini = env.path(Ini);
    const QByteArray old = "OVERWRITE=N\r\n";
    env.files->writeFile(ini, old);
    env.files->setReadOnly(ini, true);
    // Read and enter but not write: the settings file can still be read, while no name in the
    // folder can be created, renamed or removed.
    ASSERT_EQ(::chmod(QFile::encodeName(env.folder()).constData(), 0555), 0);
    if (::geteuid() == 0) {
        // Write permissions do not bind root: close the window as an unprivileged user.
        QProcess child;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // Tells the child which folder to use. The test it runs skips itself when this variable is
        // empty.
        e.insert(QStringLiteral("PQX_UNWRITABLE_FOLDER"), env.folder());
        child.setProcessEnvironment(e);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.setWorkingDirectory(QStringLiteral("/"));
        // Runs this same test program under an unprivileged user and group with no extra groups,
        // limited to the one test written for it. The copy gives that user a program file it can
        // run.
        child.start(QStringLiteral("setpriv"),
                    {"--reuid=65534", "--regid=65534", "--clear-groups",
                     CopyForAnyUser(QCoreApplication::applicationFilePath()),
                     "--gtest_filter=SettingsWriterUnprivileged.*"});
        ASSERT_TRUE(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // The exit code alone is not enough: a run in which the test was skipped, or the filter
        // matched nothing, also ends with 0.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    } else {
        closeInUnwritableFolder(env.folder());
    }
    ::chmod(QFile::encodeName(env.folder()).constData(), 0700);
    // The failed close must leave the old settings as they were, with no temporary file beside
    // them.
    EXPECT_EQ(env.files->readFile(ini), old);
    EXPECT_FALSE(env.files->fileExists(env.path(Temp)));
}

// The unprivileged half of the test above; it runs only when that test starts it.
TEST(SettingsWriterUnprivileged, CloseInUnwritableFolder) {
    const QString folder = qEnvironmentVariable("PQX_UNWRITABLE_FOLDER");
    // In an ordinary run of the whole program the variable is not set, and there is no folder to
    // work on.
    if (folder.isEmpty())
        GTEST_SKIP() << "started by UnwritableProgramFolderIsReportedAndTheWindowCloses";
    closeInUnwritableFolder(folder);
}

// Closing the window saves, the quit entry does not. The window is moved first, so a file written
// after all would differ from the old one.
TEST(SettingsWriter, QuitWritesNothing) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    const QByteArray old = "SETTINGS=1,2,0,0,\r\n";
    env.files->writeFile(env.path(Ini), old);
    {
        auto w = env.makeWindow();
        w->move(50, 60);
        w->ClickMenu(ui(w).quitAction);
        EXPECT_EQ(env.terminations, 1);
    }
    // Checked after the window is gone, so neither quitting nor destruction may have written
    // anything.
    EXPECT_EQ(env.files->readFile(env.path(Ini)), old);
    EXPECT_FALSE(env.files->fileExists(env.path(Temp)));
}

// The start data is taken while the file exists, and the file is removed before the window is
// built. The window therefore expects a file that it can no longer open.
TEST(SettingsReader, AFileGoneBeforeReadingStopsCreationThere) {
    TestEnvironment env(TestEnvironment::Sound::Scripted);
    // Only a UTF-16 mark. Had it been read, the file written at the end would be in that encoding.
    env.files->writeFile(env.path(Ini), "\xFF\xFE");
    const UnitStart unit = env.unit();
    ASSERT_TRUE(unit.IniFileFound);
    env.files->remove(env.path(Ini));
    // Built directly from the start data taken above, which still says that the file was found.
    MainWindow w(unit, env.view());
    w.setTerminateApplication([] {});
    EXPECT_EQ(env.dialogs.calls,
              (std::vector<DialogCall>{{"applicationError", "No such file or directory"}}));
    // The steps after reading did not run: the bar keeps its style's colour.
    EXPECT_NE(ui(w).levelBar->palette().color(QPalette::Highlight), QColor(0, 128, 0));
    // Nothing was read, so the file is written in the locale's encoding.
    w.close();
    // The header stands at the very first byte; a file in UTF-16 would begin with its mark.
    EXPECT_TRUE(env.files->readFile(env.path(Ini)).startsWith("[PHONOQUILLATIX"));
}

} // namespace

namespace {

// A format index that selects nothing leaves a box with no selection showing its text, so the
// file written at every close (-1 where nothing was picked) never blanks the boxes.
TEST(SettingsReader, FormatBoxesKeepTheirTextUnlessAnItemIsLeft) {
    // A box goes blank when an item picked by an earlier line is left again. In the last row,
    // channels and bits are picked and then left by -1 and 9, so they show nothing, while the rate
    // is picked twice and stays at 11025 Hz. With no pick before it, a useless index leaves the
    // text as it was.
    struct Case {
        const char* what;
        QString file;
        QStringList texts;
    } cases[] = {
        {"nothing selected, -1", "FORMAT=-1,-1,-1,", {"Stereo", "44100 Hz", "16 bits"}},
        {"nothing selected, out of range", "FORMAT=7,9,5,", {"Stereo", "44100 Hz", "16 bits"}},
        {"items picked", "FORMAT=0,1,0,", {"Mono", "11025 Hz", "8   bits"}},
        {"a picked item left", lines({"FORMAT=0,1,0,", "FORMAT=-1,1,9,"}), {"", "11025 Hz", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestEnvironment env(TestEnvironment::Sound::Scripted);
        env.files->writeFile(env.path(Ini), utf8(c.file));
        auto w = env.makeWindow();
        EXPECT_EQ((QStringList{ui(w).channelsBox->currentText(), ui(w).rateBox->currentText(),
                               ui(w).bitsBox->currentText()}),
                  c.texts);
    }
}

} // namespace

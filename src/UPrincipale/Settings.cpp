// The settings file: read at start-up, written when the window closes.
#include "UPrincipale/UPrincipale.h"
#include "platform/Logging.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QWidget>
#include <algorithm>

// --- Settings file -------------------------------------------------------------------------

namespace {

// A text's lines as the settings file has always split them: besides CR, LF and CR LF, the
// paragraph separator U+2029 and the noncharacters U+FDD0 and U+FDD1 end a line too. A name
// holding one is written as lines of their own, never as a bare break inside a line.
QStringList textLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c != u'\r' && c != u'\n' && c != u'\u2029' && c != u'\uFDD0' && c != u'\uFDD1')
            continue;
        lines.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    lines.append(text.mid(start));
    return lines;
}

// Window edges far outside any screen still have to fit Qt's geometry arithmetic.
int windowEdge(std::int32_t value) {
    return std::clamp<std::int32_t>(value, -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

// Sets a field's text as the program does, with its change handler run only on a real change,
// here rather than through the window's event entry, so that the caller decides about errors.
void setFieldText(TFormQuorvax* w, QLineEdit* field, const QString& text,
                  void (TFormQuorvax::*handler)(QObject*)) {
    if (field->text() == text)
        return;
    {
        const QSignalBlocker quiet(field);
        field->setText(text);
    }
    (w->*handler)(field);
}

} // namespace

void TFormQuorvax::load_configuration() {
    QByteArray bytes = platform_.files->readFileStart(IniFileName, core::SettingsFileReadLimit + 1);
    const bool cut = bytes.size() > core::SettingsFileReadLimit;
    bytes.truncate(core::SettingsFileReadLimit);
    core::DecodedText text = core::DecodeTextLines(bytes, cut);
    bytes.clear();
    IniFileEncoding = text.encoding;
    QStringList lines;
    for (const QString& line : text.lines)
        lines += textLines(line);
    text.lines.clear();

    // A top or left edge that does not convert spoils every later SETTINGS line too.
    bool conversionFailed = false;
    for (const QString& line : lines) {
        const std::optional<core::SettingLine> setting = core::SplitSettingLine(line);
        if (!setting)
            continue;
        const QString& key = setting->key;
        const QString& value = setting->value;

        if (key == QLatin1String("SETTINGS=")) {
            core::SettingFields fields(value);
            const std::optional<QString> top = fields.next();
            if (!top)
                continue;
            if (const auto y = core::SettingToInt(*top)) {
                SetWindowTop(windowEdge(*y));
            } else {
                conversionFailed = true;
            }
            if (conversionFailed)
                continue;
            const std::optional<QString> left = fields.next();
            if (!left)
                continue;
            if (const auto x = core::SettingToInt(*left)) {
                SetWindowLeft(windowEdge(*x));
            } else {
                conversionFailed = true;
            }
            if (conversionFailed)
                continue;
            const std::optional<QString> stayOnTop = fields.next();
            if (!stayOnTop)
                continue;
            if (*stayOnTop == QLatin1String("1"))
                ClickMenu(MenuStayonTop);
            const std::optional<QString> startRecord = fields.next();
            if (!startRecord)
                continue;
            SavedStartRecord = *startRecord;
            if (SavedStartRecord == QLatin1String("1"))
                MenuStartRecord->setChecked(true);

        } else if (key == QLatin1String("LASTFILE=")) {
            if (value.isEmpty())
                continue;
            // The last file is only a convenience: whatever fails here is dropped.
            try {
                const core::LastFileParts parts = core::SplitLastFile(value);
                setFieldText(this, EditChemin, parts.folder, &TFormQuorvax::EditCheminChange);
                setFieldText(this, EditNomFichier, parts.name, &TFormQuorvax::EditNomFichierChange);
            } catch (const std::exception& e) {
                qCInfo(platform::lcFiles, "The last file is dropped: %s", e.what());
            }

        } else if (key == QLatin1String("FORMAT=")) {
            const std::pair<QComboBox*, void (TFormQuorvax::*)(QObject*)> boxes[] = {
                {ComboBoxStereo, &TFormQuorvax::ComboBoxStereoChange},
                {ComboBoxFrequence, &TFormQuorvax::ComboBoxFrequenceChange},
                {ComboBoxBit, &TFormQuorvax::ComboBoxBitChange},
            };
            core::SettingFields fields(value);
            for (const auto& [box, handler] : boxes) {
                const std::optional<QString> field = fields.next();
                if (!field)
                    break;
                const std::optional<std::int32_t> index = core::SettingToInt(*field);
                if (!index)
                    continue;
                try {
                    // An index outside the list leaves no item selected; a box that has none
                    // selected already keeps the text it shows.
                    if (*index >= 0 && *index < box->count()) {
                        box->setCurrentIndex(*index);
                    } else if (box->currentIndex() != -1) {
                        box->setCurrentIndex(-1);
                    }
                    (this->*handler)(box);
                } catch (const std::exception& e) {
                    qCInfo(platform::lcFiles, "A format setting is dropped: %s", e.what());
                }
            }

        } else if (key == QLatin1String("OVERWRITE=")) {
            CheckBoxFileExists->setChecked(value == QLatin1String("Y"));
        }
    }
}

void TFormQuorvax::save_configuration(QObject*) {
    platform::Files& files = *platform_.files;
    // The steps whose failure leaves the settings as they were, or leaves nothing to undo.
    const auto tolerate = [](const std::function<void()>& step) {
        try {
            step();
        } catch (const platform::IOError& e) {
            qCInfo(platform::lcFiles, "Saving the settings: %s", qPrintable(e.text()));
        }
    };
    // Nothing below depends on it; it only leaves the process in the program's folder.
    tolerate([&] { files.setCurrentFolder(WithDelimiter(DefaultFolder)); });
    // Only regular files under the two names are the program's own: a link there (dangling or
    // not), a folder or a device is somebody else's, and nothing is written through it, over it
    // or into its mode.
    const auto ours = [&](const QString& name) {
        return files.nameHolds(name) == platform::NameHolds::RegularFile;
    };
    try {
        if (files.nameHolds(IniFileName) == platform::NameHolds::Other)
            throw platform::IOError(QStringLiteral("the settings file is not a regular file"));
        if (ours(IniTempFileName)) {
            tolerate([&] { files.setReadOnly(IniTempFileName, false); });
            tolerate([&] { files.remove(IniTempFileName); });
        }
        QStringList lines =
            textLines(QStringLiteral("[PHONOQUILLATIX V") + VersionText + QStringLiteral(" DX]"));
        SavedTop = QString::number(WindowPosition().y());
        SavedLeft = QString::number(WindowPosition().x());
        SavedStayOnTop = StayOnTop() ? QStringLiteral("1") : QStringLiteral("0");
        lines += textLines(QStringLiteral("SETTINGS=") + SavedTop + QLatin1Char(',') + SavedLeft +
                           QLatin1Char(',') + SavedStayOnTop + QLatin1Char(',') + SavedStartRecord +
                           QLatin1Char(','));
        // The name the user gave, not the later file of a long take the label may show.
        lines += textLines(QStringLiteral("LASTFILE=") + GivenName());
        lines += textLines(QStringLiteral("FORMAT=%1,%2,%3,")
                               .arg(ComboBoxStereo->currentIndex())
                               .arg(ComboBoxFrequence->currentIndex())
                               .arg(ComboBoxBit->currentIndex()));
        lines += textLines(CheckBoxFileExists->isChecked() ? QStringLiteral("OVERWRITE=Y")
                                                           : QStringLiteral("OVERWRITE=N"));
        files.writeFile(IniTempFileName, core::EncodeTextLines(lines, IniFileEncoding));
    } catch (const std::exception&) {
        platform_.dialogs->error(QStringLiteral("Can't create phonoquillatix.ini"));
        return;
    }
    // A settings file that cannot be removed stays in force: the rename never replaces it.
    if (ours(IniFileName)) {
        tolerate([&] { files.setReadOnly(IniFileName, false); });
        tolerate([&] { files.remove(IniFileName); });
    }
    tolerate([&] { files.renameNoReplace(IniTempFileName, IniFileName); });
    tolerate([&] { files.setReadOnly(IniFileName, true); });
}

void TFormQuorvax::MenuStartRecordClick(QObject*) {
    const bool tick = !MenuStartRecord->isChecked();
    MenuStartRecord->setChecked(tick);
    SavedStartRecord = tick ? QStringLiteral("1") : QStringLiteral("0");
}

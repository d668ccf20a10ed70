// The console in English, against the module simulator (its logic on the fake
// backend in virtual time, and end to end on a pseudo-terminal): every
// window opened and every widget walked — captions, tooltips, titles, list
// entries, table headers and cells, menus, placeholders, the status bar —
// without a Chinese character (only the language menu names 中文), every
// caption within the room its control gives it, and the message boxes and
// monitor notes of a few actions in English too.
#include "simline.h"

#include "configwindow.h"
#include "detectionrun.h"
#include "frmsplash.h"
#include "jobrecorder.h"
#include "language.h"
#include "linebackend.h"
#include "recordswindow.h"
#include "registertable.h"
#include "screenshot.h"
#include "store.h"
#include "surveywindow.h"
#include "trendwindow.h"
#include "verifywindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStatusBar>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QTextDocumentFragment>
#include <QtCharts/QAbstractAxis>
#include <QtCharts/QAbstractSeries>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>

// Checks the interface by walking live widget trees: textsOf lists the strings a window holds,
// chineseIn keeps those with Chinese, and clippedIn measures visible captions against their
// controls. Both checks return lists of complaints, so an empty list passes and the joined list is
// the failure message. The tests first bring a window into a state where it has contents, by a
// read, a job or a message, and then hand it to these helpers. The interface language is shared by
// the whole process: initTestCase sets English, and windowInEnglish, which switches it for its
// Chinese rows, must put it back for the tests that follow.
Q_DECLARE_METATYPE(language::Language)

namespace
{

/// A text the interface shows and where.
struct Shown {
    // Class name, object name and a suffix for the kind of text, such as "QComboBox ComboPort
    // entry 1". allowedChinese matches on this string, so changing its wording changes what is let
    // through.
    QString where;
    QString text;
};

/// CJK ideographs and radicals, CJK punctuation, full-width forms.
bool hasChinese(const QString& text)
{
    // Compares UTF-16 units one at a time; a single hit is enough. The full-width colon U+FF1A
    // falls in the last range and counts as Chinese, while the degree sign U+00B0 in "°C" lies
    // outside all of them and passes.
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u >= 0x2E80 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) ||
            (u >= 0x3000 && u <= 0x303F) || (u >= 0xFF00 && u <= 0xFFEF))
            return true;
    }
    return false;
}

/// The language menu names each language in its own script; nothing else may.
bool allowedChinese(const QString& where, const QString& text)
{
    // Place and text must both match. contains() covers the title and the entries of the menu
    // itself, endsWith() the action's caption wherever it is attached, but not its tooltip or
    // status tip. Any other Chinese text in the same menu is still reported.
    return (where.contains(QLatin1String("menuLanguage")) ||
            where.endsWith(QLatin1String("action actionLanguage"))) &&
           (text == QStringLiteral("中文") || text == QStringLiteral("Language / 语言"));
}

QString nameOf(const QObject* o)
{
    // Widgets without an object name get "(unnamed)", so that a complaint about one still tells
    // its class.
    return QStringLiteral("%1 %2").arg(QLatin1String(o->metaObject()->className()),
                                       o->objectName().isEmpty() ? QStringLiteral("(unnamed)")
                                                                 : o->objectName());
}

/// Every text `top` and its children show or hold for the user.
QList<Shown> textsOf(QWidget* top)
{
    QList<Shown> out;
    // Empty strings are dropped here, so the code below can offer each property without asking
    // whether it is set.
    auto add = [&out](const QString& where, const QString& text) {
        if (!text.isEmpty())
            out.append({where, text});
    };
    // findChildren() goes through all levels but leaves out the widget it is called on, so `top`
    // is put in by hand. Hidden children and windows parented to `top` are included, whether or
    // not they were ever shown.
    QList<QWidget*> widgets{top};
    widgets += top->findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        const QString where = nameOf(w);
        add(where + QStringLiteral(" window title"), w->windowTitle());
        add(where + QStringLiteral(" tooltip"), w->toolTip());
        add(where + QStringLiteral(" status tip"), w->statusTip());
        add(where + QStringLiteral(" what's this"), w->whatsThis());
        // The casts are separate ifs, not an else chain, because one widget can match several: a
        // QSpinBox is also a QAbstractSpinBox and gives texts in both places.
        if (auto* l = qobject_cast<QLabel*>(w))
            add(where, l->text());
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            add(where, b->text());
        if (auto* g = qobject_cast<QGroupBox*>(w))
            add(where, g->title());
        // This also reaches the line edits that spin boxes and editable combo boxes keep inside
        // them, since those are child widgets too.
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            add(where, e->text());
            add(where + QStringLiteral(" placeholder"), e->placeholderText());
        }
        if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
            add(where, p->toPlainText());
            add(where + QStringLiteral(" placeholder"), p->placeholderText());
        }
        if (auto* c = qobject_cast<QComboBox*>(w)) {
            add(where + QStringLiteral(" shown"), c->currentText());
            // Goes through all entries, not just the current one: an untranslated entry further
            // down the list would otherwise stay unseen until a user opens it.
            for (int i = 0; i < c->count(); ++i) {
                add(where + QStringLiteral(" entry %1").arg(i), c->itemText(i));
                add(where + QStringLiteral(" entry %1 tip").arg(i),
                    c->itemData(i, Qt::ToolTipRole).toString());
            }
        }
        if (auto* s = qobject_cast<QAbstractSpinBox*>(w)) {
            // The special text is displayed only while the box stands at its minimum, so text()
            // alone would miss it at any other value.
            add(where + QStringLiteral(" special"), s->specialValueText());
            add(where + QStringLiteral(" shown"), s->text());
        }
        if (auto* s = qobject_cast<QSpinBox*>(w)) {
            add(where + QStringLiteral(" prefix"), s->prefix());
            add(where + QStringLiteral(" suffix"), s->suffix());
        }
        // text() is the format with its placeholders filled in: "%p%" at 40 of 100 gives "40%".
        // Words around the placeholders come through unchanged.
        if (auto* p = qobject_cast<QProgressBar*>(w))
            add(where + QStringLiteral(" format"), p->text());
        if (auto* t = qobject_cast<QTableWidget*>(w)) {
            for (int c = 0; c < t->columnCount(); ++c) {
                // Header items and cells that were never set are null, here and below, hence the
                // test before each use.
                if (auto* h = t->horizontalHeaderItem(c))
                    add(where + QStringLiteral(" header %1").arg(c), h->text());
            }
            for (int r = 0; r < t->rowCount(); ++r) {
                if (auto* h = t->verticalHeaderItem(r))
                    add(where + QStringLiteral(" row header %1").arg(r), h->text());
                for (int c = 0; c < t->columnCount(); ++c) {
                    if (auto* item = t->item(r, c)) {
                        add(where + QStringLiteral(" cell %1,%2").arg(r).arg(c), item->text());
                        add(where + QStringLiteral(" cell %1,%2 tip").arg(r).arg(c),
                            item->toolTip());
                    }
                }
            }
        }
        if (auto* l = qobject_cast<QListWidget*>(w)) {
            for (int i = 0; i < l->count(); ++i)
                add(where + QStringLiteral(" item %1").arg(i), l->item(i)->text());
        }
        if (auto* m = qobject_cast<QMenu*>(w))
            add(where + QStringLiteral(" title"), m->title());
        if (auto* s = qobject_cast<QStatusBar*>(w))
            add(where + QStringLiteral(" message"), s->currentMessage());
        // The chart is a graphics item inside the view, not a child widget, so findChildren()
        // never reaches its title, axes and series; they have to be asked for one by one.
        if (auto* v = qobject_cast<QChartView*>(w)) {
            if (QChart* chart = v->chart()) {
                add(where + QStringLiteral(" chart title"), chart->title());
                for (QAbstractAxis* axis : chart->axes())
                    add(where + QStringLiteral(" axis"), axis->titleText());
                for (QAbstractSeries* series : chart->series())
                    add(where + QStringLiteral(" series"), series->name());
            }
        }
        // Actions are no widgets either and are read from each widget that carries them. One that
        // sits in two menus is therefore listed twice, with a different place each time.
        for (QAction* a : w->actions()) {
            const QString at = where + QStringLiteral(" action ") + a->objectName();
            add(at, a->text());
            // Without a tooltip of its own an action reports its text without the ampersand, so
            // "&Open" gives "Open"; that copy is skipped. Otherwise a language action's derived
            // tooltip could be reported, as its place ends in "tooltip" and not in the action's
            // name. text() returns a copy, so remove() leaves the action as it is.
            add(at + QStringLiteral(" tooltip"),
                a->toolTip() == a->text().remove(QLatin1Char('&')) ? QString() : a->toolTip());
            add(at + QStringLiteral(" status tip"), a->statusTip());
        }
    }
    return out;
}

/// The texts of `top` that contain Chinese, "where: text" each.
QStringList chineseIn(QWidget* top)
{
    QStringList bad;
    for (const Shown& s : textsOf(top)) {
        // The place is passed along with the text, because the same word may be fine in the
        // language menu and wrong elsewhere.
        if (hasChinese(s.text) && !allowedChinese(s.where, s.text))
            bad << s.where + QStringLiteral(": ") + s.text;
    }
    return bad;
}

/// The widest line of `text` in `fm` (rich text taken as its plain text).
int widest(const QFontMetrics& fm, QString text)
{
    // Measured as it stands, rich text would count its tags as visible characters and seem far too
    // wide.
    if (Qt::mightBeRichText(text))
        text = QTextDocumentFragment::fromHtml(text).toPlainText();
    int most = 0;
    // horizontalAdvance() measures a string as one line, so a caption with line breaks is split
    // first and its longest line decides. An empty text gives 0 and fits anywhere.
    for (const QString& line : text.split(QLatin1Char('\n')))
        most = qMax(most, fm.horizontalAdvance(line));
    return most;
}

/// Captions of visible buttons, check boxes, radio buttons, labels and group
/// boxes wider than the room their control gives them: "name: text needs N
/// px, has M" each.
QStringList clippedIn(QWidget* top)
{
    QStringList bad;
    // A caption exactly as wide as its room passes; one pixel more is reported.
    auto check = [&bad](QWidget* w, const QString& text, int need, int room) {
        if (need > room)
            bad << QStringLiteral("%1: \"%2\" needs %3 px, has %4")
                       .arg(nameOf(w), text)
                       .arg(need)
                       .arg(room);
    };
    QList<QWidget*> widgets{top};
    widgets += top->findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        // A widget that isn't shown may not have been laid out yet, and its size would mean
        // nothing. isVisible() also needs every ancestor shown, so a window must be on the screen
        // before it is checked: on one still hidden this function finds nothing.
        if (!w->isVisible())
            continue;
        // Each widget is measured in its own font, which may differ from that of the window.
        const QFontMetrics fm(w->font());
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            QStyleOptionButton opt;
            opt.initFrom(b);
            opt.text = b->text();
            // The style decides how much of the button its frame and padding take, so the room is
            // asked of the style and not read from the widget's width. The option must be filled
            // from the button first, as the style works on the rectangle and state in it.
            const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
            check(w, b->text(), widest(fm, b->text()), room.width());
        } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
            QStyleOptionButton opt;
            opt.initFrom(c);
            opt.text = c->text();
            // For check boxes, and for radio buttons below, the contents rectangle leaves out the
            // indicator and its spacing, so only the space for the caption counts.
            const QRect room = c->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, c);
            check(w, c->text(), widest(fm, c->text()), room.width());
        } else if (auto* r = qobject_cast<QRadioButton*>(w)) {
            QStyleOptionButton opt;
            opt.initFrom(r);
            opt.text = r->text();
            const QRect room = r->style()->subElementRect(QStyle::SE_RadioButtonContents, &opt, r);
            check(w, r->text(), widest(fm, r->text()), room.width());
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            if (l->text().isEmpty())
                continue;
            // contentsRect() takes off the frame but not the label's own margin, which lies on
            // both sides: 100 px of contents with a margin of 2 leave 96 px for the text.
            const int room = l->contentsRect().width() - 2 * l->margin();
            if (l->wordWrap()) {
                // A wrapped label breaks between words: each word must fit.
                for (const QString& word :
                     l->text().split(QRegularExpression(QStringLiteral("\\s+"))))
                    check(w, word, fm.horizontalAdvance(word), room);
            } else {
                check(w, l->text(), widest(fm, l->text()), room);
            }
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            // The caption sits on the border, 6 px in, with 2 px of padding each side.
            check(w, g->title(), fm.horizontalAdvance(g->title()) + 16, g->width());
        }
    }
    return bad;
}

/// A profile that differs from the simulated module in one channel setting.
const QByteArray OffsetProfile = R"({
  "format": "tk40m-config",
  "version": 1,
  "channels": { "CH1": { "offset": 1.5 } }
})";

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // The size is compared because write() can store fewer bytes than asked. The file is closed
    // when `f` goes out of scope, so it is complete on disk by the time the caller hands its path
    // on.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

// Qt Test calls the private slots by their names: initTestCase first, cleanupTestCase last, and
// before a test the slot with the same name plus _data, whose rows it then runs one by one. A
// renamed test must take its _data slot along.
class tst_english : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void windowInEnglish_data();
    void windowInEnglish();
    void messagesInEnglish_data();
    void messagesInEnglish();
    void monitorInEnglish();
    void networkPortInEnglish();
    void detectionInEnglish_data();
    void detectionInEnglish();
    void shortenedCaptionHasTip_data();
    void shortenedCaptionHasTip();
    void checkerCatchesChineseAndClipping();
    void recordsTextsInEnglish();
};

void tst_english::initTestCase()
{
    // If this fails, Qt Test runs none of the test functions, which spares a long list of failures
    // that all come from a missing translation.
    QVERIFY(language::install(language::Language::English));
    QCOMPARE(language::current(), language::Language::English);
}

void tst_english::cleanupTestCase()
{
    language::install(language::Language::Chinese);
}

void tst_english::windowInEnglish_data()
{
    // Each window in English, and in Chinese for the other half of the
    // picture: there its captions must fit as well, and it speaks Chinese.
    QTest::addColumn<QString>("window");
    // A column of this type works only because the type is declared to the meta-object system at
    // the top of the file.
    QTest::addColumn<language::Language>("lang");
    for (const char* w :
         {"main", "trend", "configuration", "survey", "verify", "registers", "records", "splash"}) {
        QTest::newRow(w) << QString::fromLatin1(w) << language::Language::English;
        // Row names must differ, hence the added "in Chinese". newRow() keeps its own copy of the
        // name, so the temporary string behind qPrintable() may go at the end of the statement.
        QTest::newRow(qPrintable(QStringLiteral("%1 in Chinese").arg(QLatin1String(w))))
            << QString::fromLatin1(w) << language::Language::Chinese;
    }
}

void tst_english::windowInEnglish()
{
    QFETCH(QString, window);
    QFETCH(language::Language, lang);
    const bool english = lang == language::Language::English;
    // The language is switched before the window is built, so its captions are made in the
    // language of the row.
    language::install(lang);
    // A failing QVERIFY returns from the function at once, so the way back to English hangs on a
    // destructor. A plain call at the end would be skipped and leave the following tests in
    // Chinese.
    const auto backToEnglish = qScopeGuard([] { language::install(language::Language::English); });
    /// In English no Chinese text; in Chinese the window's title is Chinese.
    auto checkLanguage = [english](QWidget* top) {
        if (english)
            return chineseIn(top);
        return hasChinese(top->windowTitle())
                   ? QStringList{}
                   : QStringList{QStringLiteral("title not Chinese: ") + top->windowTitle()};
    };
    // Keeps the pictures of the two languages apart; with one name the second row would use the
    // same name as the first.
    const QString suffix = english ? QStringLiteral("-en") : QStringLiteral("-zh");
    // The splash needs no port and no module, so it is checked without a rig. Its Chinese is
    // looked for in the frame's caption instead of the window title, which means it must hold at
    // least one group box.
    if (window == QLatin1String("splash")) {
        frmSplash splash(nullptr);
        splash.show();
        QVERIFY(QTest::qWaitForWindowExposed(&splash));
        screenshot(&splash, window + suffix);
        const QStringList chinese =
            english ? chineseIn(&splash)
                    : (hasChinese(splash.findChild<QGroupBox*>()->title())
                           ? QStringList{}
                           : QStringList{QStringLiteral("splash frame not Chinese")});
        QVERIFY2(chinese.isEmpty(), qPrintable(chinese.join(QLatin1Char('\n'))));
        const QStringList clipped = clippedIn(&splash);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QLatin1Char('\n'))));
        return;
    }

    // In virtual time, but for the windows whose jobs still run on timers
    // of their own (the configuration file's and the register table's).
    const bool onLine =
        window == QLatin1String("configuration") || window == QLatin1String("registers");
    // The body takes `auto& rig`, so the rig's type is open until onRig calls it; that is why
    // findChild below needs the word "template". A QVERIFY in here leaves only this lambda, not
    // the test function.
    onRig(onLine, QStringList{QStringLiteral("--no-drift")}, [&](auto& rig) {
        QVERIFY(rig.open());
        QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")));
        rig.w->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.w.get()));
        QWidget* shown = rig.w.get();
        if (window == QLatin1String("main")) {
            // A reply in the fields and the status bar, so that they hold texts too.
            QVERIFY(rig.set(QStringLiteral("CHx"), QStringLiteral("CH1")));
            // Command8 reads a channel and asks for one if none is chosen, so CHx must be set
            // before this click.
            QVERIFY(rig.clickAndWait(QStringLiteral("Command8")));
            QVERIFY(rig.clickAndWait(QStringLiteral("Command12")));
            QVERIFY2(rig.w->statusOutcome().startsWith(english ? QStringLiteral("Reply ")
                                                               : QStringLiteral("应答 ")),
                     qPrintable(rig.w->statusOutcome()));
        } else if (window == QLatin1String("trend")) {
            QAction* action = rig.w->action(QStringLiteral("actionTrend"));
            QVERIFY(action && action->isEnabled());
            action->trigger();
            TrendWindow* trend = rig.w->trendWindow();
            QVERIFY(trend);
            trend->show();
            QVERIFY(QTest::qWaitForWindowExposed(trend));
            // Sample a few times, so that the statistics, counters and status show.
            trend->findChild<QCheckBox*>(QStringLiteral("chkCH1"))->setChecked(true);
            trend->findChild<QSpinBox*>(QStringLiteral("spnInterval"))->setValue(200);
            // The spy is connected before the start button is clicked, so no sample goes
            // uncounted.
            QSignalSpy samples(trend->sampler(), &sampling::Sampler::sampleTaken);
            trend->findChild<QPushButton*>(QStringLiteral("btnStart"))->click();
            QVERIFY(rig.waitFor([&] { return samples.size() >= 20; }, 60000));
            trend->findChild<QPushButton*>(QStringLiteral("btnStop"))->click();
            // Sampling may go on for a moment after the click. The wait makes sure that nothing
            // changes the window any more while it is redrawn, pictured and walked.
            QVERIFY(rig.waitFor([&] { return !trend->isSampling(); }, 10000));
            trend->redraw();
            shown = trend;
        } else if (window == QLatin1String("configuration")) {
            const QString path = rig.settingsDir() + QStringLiteral("/offset.json");
            QVERIFY(writeFile(path, OffsetProfile));
            // Takes the place of the file dialog and has to be set before the action is triggered;
            // a real dialog would wait for a user.
            rig.w->askProfilePath = [path](bool) { return path; };
            rig.w->action(QStringLiteral("actionLoadProfile"))->trigger();
            ConfigWindow* config = rig.w->template findChild<ConfigWindow*>();
            QVERIFY(config);
            // The window may be deleted while the wait runs the event loop. The guard then turns
            // null, the wait ends at once and the next check fails, instead of the test using a
            // dangling pointer.
            QPointer<ConfigWindow> guard(config);
            QVERIFY(rig.waitFor(
                [&] { return !guard || guard->stage() == ConfigWindow::Stage::Review; }, 60000));
            QVERIFY(guard);
            QVERIFY(QTest::qWaitForWindowExposed(config));
            // The profile sets one value, the offset of CH1, and the module has another there, so
            // one row is left to review.
            QCOMPARE(config->rows().size(), 1);
            shown = config;
        } else if (window == QLatin1String("survey")) {
            SurveyWindow* survey = SurveyWindow::open(rig.w.get());
            QVERIFY(survey);
            QVERIFY(QTest::qWaitForWindowExposed(survey));
            survey->fromBox()->setValue(1);
            survey->toBox()->setValue(2);
            QSignalSpy finished(survey, &SurveyWindow::finished);
            QVERIFY2(survey->start(), qPrintable(survey->status()));
            QVERIFY(rig.waitFor([&] { return finished.count() > 0; }, 60000));
            // Two addresses are searched, 1 and 2, but there is one module on the line, so one row
            // is expected.
            QCOMPARE(survey->rows().size(), 1);
            shown = survey;
        } else if (window == QLatin1String("registers")) {
            rig.w->action(QStringLiteral("actionRegisterTable"))->trigger();
            RegisterTable* table = rig.w->template findChild<RegisterTable*>();
            QVERIFY(table);
            QVERIFY(QTest::qWaitForWindowExposed(table));
            QSignalSpy round(table, &RegisterTable::roundDone);
            // A whole round has to be over before the table is walked, otherwise many cells would
            // still be without a value and the check would prove little.
            QVERIFY(rig.waitFor([&] { return round.count() > 0; }, 60000));
            table->pause();
            rig.pass(100);
            shown = table;
        } else if (window == QLatin1String("records")) {
            // One job with every field, its settings and a point: the details
            // speak the window's language, its punctuation too.
            const QString db = rig.settingsDir() + QStringLiteral("/shown.sqlite");
            {
                QString error;
                // The store lives in its own block and is closed before the records window opens
                // the same file.
                auto store = records::Store::open(db, &error);
                QVERIFY2(store, qPrintable(error));
                records::Job j = records::startingJob(records::Kind::Verification, "tk40m 1.0");
                j.moduleId = 321;
                j.station = 1;
                j.operatorName = QStringLiteral("Li Wei");
                j.outcome = records::outcome::Fail;
                j.reason = QStringLiteral("CH1: as found outside tolerance");
                j.settingsBefore = "{\n  \"module\": {\"station\": 1}\n}";
                records::Point p;
                p.channel = 0;
                p.reference = QStringLiteral("Fluke 7526A");
                p.unit = QStringLiteral("°C");
                p.referenceValue = 50;
                p.asFound = 50.4;
                // Agrees with the two values above: 50.4 as found less 50 of the reference is 0.4.
                // The failed point goes with the job's outcome Fail.
                p.asFoundError = 0.4;
                p.asFoundPass = false;
                j.points << p;
                // begin() comes before finish() and both take the same job by pointer, so the
                // second call works on whatever the first has put into it.
                QVERIFY2(store->begin(&j, &error), qPrintable(error));
                QVERIFY2(store->finish(&j, &error), qPrintable(error));
            }
            rig.w->action(QStringLiteral("actionRecords"))->trigger();
            RecordsWindow* rw = rig.w->template findChild<RecordsWindow*>();
            QVERIFY(rw);
            QVERIFY(QTest::qWaitForWindowExposed(rw));
            rw->findChild<QLineEdit*>(QStringLiteral("recordsDatabase"))->setText(db);
            rw->findChild<QPushButton*>(QStringLiteral("useDatabaseButton"))->click();
            QVERIFY(rig.waitFor([&] { return rw->table()->rowCount() == 1; }, 5000));
            rw->table()->setCurrentCell(0, 0);
            // Selecting the row must fill the details. An empty pane would pass the language check
            // without having shown a word.
            QVERIFY(!rw->details()->toPlainText().isEmpty());
            shown = rw;
        } else if (window == QLatin1String("verify")) {
            VerifyWindow* verify = VerifyWindow::open(rig.w.get());
            QVERIFY(QTest::qWaitForWindowExposed(verify));
            // The plan is kept as short as it can be while still giving results: one channel at 0
            // and 100 percent of its span, no settling time and two samples a point. That makes
            // two points, so two pauses for the reference and two rows at the end.
            verify->planEdit()->setPlainText(QStringLiteral(
                R"({"format": "tk40m-verify-plan", "version": 1,
     "channels": {"CH1": {"input-type": "PT100", "span": [0, 100]}},
     "points-percent": [0, 100], "settle": 0, "samples": 2,
     "tolerance": {"absolute": 0.3}})"));
            QSignalSpy finished(verify, &VerifyWindow::finished);
            QSignalSpy asked(verify, &VerifyWindow::waitingForReference);
            verify->findChild<QLineEdit*>(QStringLiteral("operatorEdit"))->setText("Li Wei");
            QVERIFY2(verify->start(), qPrintable(verify->status()));
            for (int point = 0; point < 2; ++point) {
                // The count of requests must exceed the index: one for point 0, two for point 1.
                // proceed() is thus called once for each request and never before the window has
                // asked.
                QVERIFY(rig.waitFor([&] { return asked.count() > point; }, 10000));
                verify->proceed();
            }
            QVERIFY(rig.waitFor([&] { return finished.count() == 1; }, 10000));
            QCOMPARE(verify->rows().size(), 2);
            shown = verify;
        }
        // Taken before the checks, so that a failing row leaves its picture behind as well.
        screenshot(shown, window + suffix);

        QStringList chinese = checkLanguage(shown);
        // The main window is walked too when another one was opened from it, since its monitor and
        // status bar have taken in texts from the same work. The caption widths are checked for
        // the shown window alone.
        if (shown != rig.w.get())
            chinese += checkLanguage(rig.w.get());
        QVERIFY2(chinese.isEmpty(), qPrintable(chinese.join(QLatin1Char('\n'))));
        const QStringList clipped = clippedIn(shown);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QLatin1Char('\n'))));
        // The rig collects message boxes as text instead of showing them. None belongs to these
        // paths, so any that came up is a failure, and its text says which.
        QVERIFY2(rig.messages.isEmpty(), qPrintable(rig.messages.join(QLatin1Char('\n'))));
    });
}

void tst_english::messagesInEnglish_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("expected");
    // The first column names an action or a button, the second is the expected box as
    // "title|text", the form in which the rig keeps its messages.
    QTest::newRow("read with the port closed")
        << QStringLiteral("Command36") << QStringLiteral("TK40M Console|The port is not open!");
    QTest::newRow("channel read without a channel")
        << QStringLiteral("Command8") << QStringLiteral("TK40M Console|Choose a channel first");
    QTest::newRow("about") << QStringLiteral("actionAbout")
                           << QStringLiteral("About|TK40-M Console V1.0\nTK40-M console project\n"
                                             "www.tk40m-console.example");
    QTest::newRow("language English chosen")
        << QStringLiteral("actionLanguageEn")
        << QStringLiteral("TK40M Console|The interface language is English; it stays so at the "
                          "next start.");
}

void tst_english::messagesInEnglish()
{
    QFETCH(QString, action);
    QFETCH(QString, expected);
    // Declared before the rig and so destroyed after it: the folder still exists while the console
    // closes.
    QTemporaryDir dir;
    ConsoleRig rig(QStringLiteral("/nonexistent/tty"), dir.path());
    // The start-up has already left a message, so the test counts from here and expects exactly
    // one more.
    const qsizetype before = rig.messages.size();
    // The name is looked up as an action first; if there is none, it must be a button, as with
    // Command8 and Command36.
    if (auto* a = rig.w->action(action))
        a->trigger();
    else
        rig.button(action)->click();
    QCOMPARE(rig.messages.size(), before + 1);
    // The first is the start-up's "No serial port found!": no device here.
    for (const QString& m : qAsConst(rig.messages))
        QVERIFY2(!hasChinese(m), qPrintable(m));
    QCOMPARE(rig.messages.last(), expected);
}

void tst_english::monitorInEnglish()
{
    onRig(false, QStringList{QStringLiteral("--no-drift")}, [&](auto& rig) {
        QVERIFY(rig.open());
        QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")));
        QVERIFY(rig.set(QStringLiteral("CHx"), QStringLiteral("CH1")));
        // This read succeeds and puts a normal exchange into the monitor; the one after the fault
        // adds the exception. Both are checked in the same text below.
        QVERIFY(rig.clickAndWait(QStringLiteral("Command8")));
        // An exception reply: the module refuses every request.
        QVERIFY(
            rig.sim->command(QStringLiteral("fault exception 2")).startsWith(QStringLiteral("ok")));
        QVERIFY(rig.clickAndWait(QStringLiteral("Command8")));
        const QString monitor = rig.w->monitorText();
        QVERIFY2(!hasChinese(monitor), qPrintable(monitor));
        QVERIFY2(monitor.startsWith(QStringLiteral("This console does not support 43000 baud\r\n"
                                                   "Detection works with one module on the line "
                                                   "only\r\n")),
                 qPrintable(monitor));
        // The hex frames are the same in either language.
        QVERIFY2(monitor.contains(QStringLiteral("Sent: \r\n01 03 00 28 00 01 04 02\r\n")),
                 qPrintable(monitor));
        // Only the start of the reply is fixed: station, function and the byte count 02 for one
        // register. The value and the CRC after it depend on the measurement.
        QVERIFY2(monitor.contains(QStringLiteral("Received: \r\n01 03 02 ")), qPrintable(monitor));
        QVERIFY2(monitor.contains(QStringLiteral("Exception reply: function 03, exception code 02 "
                                                 "illegal data address\r\n")),
                 qPrintable(monitor));
        QVERIFY2(!hasChinese(rig.w->statusOutcome()), qPrintable(rig.w->statusOutcome()));
        // The name begins the status text: sentence case, not upper case.
        QCOMPARE(rig.w->statusOutcome(),
                 QStringLiteral("Exception reply: Illegal data address (exception code 02)"));
        QVERIFY2(rig.messages.isEmpty(), qPrintable(rig.messages.join(QLatin1Char('\n'))));
    });
}

void tst_english::detectionInEnglish_data()
{
    QTest::addColumn<bool>("onLine");
    QTest::newRow("virtual time") << false;
    QTest::newRow("on the line") << true;
}

void tst_english::detectionInEnglish()
{
    // 工具 → 自动查找 with the port closed: every port and rate it tries is
    // in the monitor, in English. The scan runs on the link's time: in
    // virtual time, and on the real line.
    QFETCH(bool, onLine);
    onRig(onLine, QStringList{QStringLiteral("--no-drift")}, [&](auto& rig) {
        auto* run = rig.w->template findChild<DetectionRun*>();
        QVERIFY(run);
        // The run object exists before detection is started, so the spy can be connected first and
        // can't miss the end of a quick scan.
        QSignalSpy finished(run, &DetectionRun::Finished);
        QAction* detect = rig.w->action(QStringLiteral("actionDetect"));
        QVERIFY(detect && detect->isEnabled());
        detect->trigger();
        QVERIFY(rig.waitFor([&] { return !finished.isEmpty(); }, 180000));
        const QString monitor = rig.w->monitorText();
        QVERIFY2(!hasChinese(monitor), qPrintable(monitor));
        QVERIFY2(monitor.contains(QStringLiteral("Detection started: COM-1, baud rate = ")),
                 qPrintable(monitor));
        // Shows that the scan really met the module; a scan without any answer could also start
        // and finish in perfect English.
        QVERIFY2(monitor.contains(QStringLiteral(", answered\r\n")), qPrintable(monitor));
        QVERIFY2(monitor.contains(QStringLiteral("Detection finished!")), qPrintable(monitor));
        for (const QString& m : qAsConst(rig.messages))
            QVERIFY2(!hasChinese(m), qPrintable(m));
    });
}

void tst_english::networkPortInEnglish()
{
    // COM9 names a gateway on a port of the loopback address where nothing listens.
    QTemporaryDir dir;
    const serial::PortMap map{{9, QStringLiteral("tcp://127.0.0.1:9")}};
    // Shared, because the test still needs the backend after the window has been given it, to
    // connect its lineGone signal.
    auto backend = std::make_shared<serial::LineBackend>(map);
    const QString ini = dir.filePath(QStringLiteral("console.conf"));
    QStringList messages;
    // The window is built by hand here, as it needs a backend with this port map. Its settings
    // come from a function that opens the temporary file on each call, and its message boxes go
    // into a list, so nothing waits for a click.
    frmMain w(
        backend, [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); },
        [&messages](const QString& title, const QString& text, QMessageBox::Icon) {
            messages << title + QLatin1Char('|') + text;
        });
    QObject::connect(backend.get(), &serial::LineBackend::lineGone, &w, &frmMain::noteLineGone);
    auto* ports = w.findChild<QComboBox*>(QStringLiteral("ComboPort"));
    // findText() gives -1 if COM9 isn't offered; the box would then have no selection and the
    // status check below would fail.
    ports->setCurrentIndex(ports->findText(QStringLiteral("COM9")));
    QVERIFY2(w.statusPort().contains(QStringLiteral("is the network port")),
             qPrintable(w.statusPort()));
    QStringList chinese = chineseIn(&w);
    QVERIFY2(chinese.isEmpty(), qPrintable(chinese.join(QLatin1Char('\n'))));

    w.findChild<QPushButton*>(QStringLiteral("cmdOpenPort"))->click();
    // The refusal may arrive only after the click has returned, so the test waits up to 15 seconds
    // for the message.
    QVERIFY(QTest::qWaitFor([&] { return !messages.isEmpty(); }, 15000));
    for (const QString& m : qAsConst(messages))
        QVERIFY2(!hasChinese(m), qPrintable(m));
    QVERIFY2(messages.first().contains(QStringLiteral("connection refused")),
             qPrintable(messages.first()));
    // Walked a second time because the failed opening may have changed the window's texts, the
    // status bar's among them.
    chinese = chineseIn(&w);
    QVERIFY2(chinese.isEmpty(), qPrintable(chinese.join(QLatin1Char('\n'))));
}

void tst_english::shortenedCaptionHasTip_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("tip");
    // The row's name is also the button's object name: the test looks the button up by it, so it
    // can't be reworded freely.
    QTest::newRow("Command15") << "Set max"
                               << "Write the upper range limit";
    QTest::newRow("Command14") << "Read max"
                               << "Read the upper range limit";
    QTest::newRow("Command17") << "Set min"
                               << "Write the lower range limit";
    QTest::newRow("Command16") << "Read min"
                               << "Read the lower range limit";
}

void tst_english::shortenedCaptionHasTip()
{
    // Where the form's room asked for a short caption, the tooltip has the whole text.
    QFETCH(QString, caption);
    QFETCH(QString, tip);
    QTemporaryDir dir;
    ConsoleRig rig(QStringLiteral("/nonexistent/tty"), dir.path());
    QPushButton* b = rig.button(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(b);
    QCOMPARE(b->text(), caption);
    QCOMPARE(b->toolTip(), tip);
}

void tst_english::checkerCatchesChineseAndClipping()
{
    // The walk finds a Chinese text wherever it hides, and a caption wider
    // than its control; the language menu's own names are let through.
    QWidget top;
    top.resize(300, 200);
    auto* button = new QPushButton(QStringLiteral("OK"), &top);
    // Positions are set by hand and there is no layout, so the button keeps the width given here,
    // whatever its caption needs.
    button->setGeometry(10, 10, 200, 30);
    auto* combo = new QComboBox(&top);
    combo->addItems({QStringLiteral("one"), QStringLiteral("二")});
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    // One hit: the second entry of the combo box. It isn't the current one, which shows that the
    // walk reads the whole list; entries count from 0, so it is "entry 1".
    QCOMPARE(chineseIn(&top).size(), 1);
    QVERIFY(chineseIn(&top).first().contains(QStringLiteral("entry 1")));
    QVERIFY(clippedIn(&top).isEmpty());

    button->setText(QStringLiteral("A caption far too long for this button"));
    button->setGeometry(10, 10, 60, 30);
    QCOMPARE(clippedIn(&top).size(), 1);
    button->setToolTip(QStringLiteral("全角："));
    // The hits add up: the combo entry is still there and the tooltip makes two. A text counts
    // once, however many Chinese characters it has.
    QCOMPARE(chineseIn(&top).size(), 2);

    // The menus are never opened. Being children of `top` is enough for the walk to find them.
    QMenu languages(QStringLiteral("Language / 语言"), &top);
    languages.setObjectName(QStringLiteral("menuLanguage"));
    languages.addAction(QStringLiteral("中文"));
    QMenu other(QStringLiteral("中文"), &top);
    other.setObjectName(QStringLiteral("menuOther"));
    // Only the title of the second menu is new. The same "中文" inside menuLanguage is let through,
    // so place decides as well as text.
    QCOMPARE(chineseIn(&top).size(), 3);
}

// The records' own texts in English: the chain check on an edited file
// names the job and why in English words, and a record that can't be kept
// says why as the client does.
void tst_english::recordsTextsInEnglish()
{
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("records.sqlite"));
    {
        QString error;
        auto store = records::Store::open(db, &error);
        QVERIFY2(store, qPrintable(error));
        // Two jobs are kept and the second is changed afterwards, so the message has to name job 2
        // and not simply the first one it meets.
        for (int i = 0; i < 2; ++i) {
            records::Job j = records::startingJob(records::Kind::Verification, "tk40m 1.0");
            QVERIFY2(store->begin(&j, &error), qPrintable(error));
            j.outcome = records::outcome::Fail;
            QVERIFY2(store->finish(&j, &error), qPrintable(error));
        }
    }
    {
        // A plain SQLite connection under its own name, so that the change goes past the store and
        // its sealing.
        QSqlDatabase edit = QSqlDatabase::addDatabase("QSQLITE", "editor");
        edit.setDatabaseName(db);
        QVERIFY(edit.open());
        QSqlQuery q(edit);
        // Both jobs were finished as failed, so "pass" really alters the stored row and it no
        // longer agrees with its seal.
        QVERIFY(q.exec("UPDATE job_ends SET outcome = 'pass' WHERE job_id = 2"));
        q.finish();
        edit.close();
    }
    // A connection may be removed only when no QSqlDatabase or QSqlQuery uses it any more; the
    // block above ends to destroy both.
    QSqlDatabase::removeDatabase("editor");
    {
        QSettings s(dir.filePath(QStringLiteral("console.conf")), QSettings::IniFormat);
        // QSettings writes its changes out at the latest when destroyed, so the block makes sure
        // the location is on disk before the console is built.
        setRecordsLocation(s, db);
    }
    ConsoleRig rig(QStringLiteral("/nonexistent/tty"), dir.path());
    rig.w->action(QStringLiteral("actionRecords"))->trigger();
    auto* rw = rig.w->findChild<RecordsWindow*>();
    QVERIFY(rw);
    QVERIFY(!rw->checkChain());
    const QString status = rw->status()->text();
    // The hashes aren't known beforehand, so the pattern asks for their form alone: 64 hex digits
    // each, the length of a SHA-256. The parentheses are escaped because they are part of the
    // message.
    QVERIFY2(status.contains(QRegularExpression(
                 QStringLiteral("job 2 no longer matches its seal: it was changed after it ended "
                                "\\(sealed sha256:[0-9a-f]{64}, now sha256:[0-9a-f]{64}\\)"))),
             qPrintable(status));
    QVERIFY2(!hasChinese(status), qPrintable(status));

    {
        QSettings s(dir.filePath(QStringLiteral("console.conf")), QSettings::IniFormat);
        // /dev/null is a device and not a folder, so nothing can be created below it, whatever
        // rights the test runs with.
        setRecordsLocation(s, QStringLiteral("/dev/null/records/records.sqlite"));
    }
    QString why;
    JobRecorder recorder;
    // The location was changed while the console was already running, so this also shows that
    // ready() goes by the present setting.
    QVERIFY(!recorder.ready(rig.w.get(), &why));
    QCOMPARE(why, QStringLiteral("records /dev/null/records/records.sqlite: can't create the "
                                 "folder /dev/null/records"));
}

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(tst_english)
#include "tst_english.moc"

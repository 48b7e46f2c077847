// Every page (and every tab of it) at the window's default size, as an operator first sees it: no
// two visible widgets of one layout draw over each other, and every input says what it is for with
// a label beside or above it, its buddy label, or a placeholder.
#include "AppTestMain.h"
#include "WindowFixture.h"

#include "Simulator.h"
#include "window/Page.h"

#include <QAbstractSlider>
#include <QAction>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextEdit>

namespace {

// Every table module switched on, so every page and tab has its controls.
const char kAllModules[] = "[ODBC]\n"
                           "TbAdv=adverts\nckHabAdv=1\nTbCard=cards\nckHabCard=1\nTbPre=preimages\nckHabPre=1\n"
                           "DataBaseProdType=1\n";

// How far a label may stand from its input: beside it on the same line, or just above it.
constexpr int kBesideGap = 160;
constexpr int kAboveGap = 30;

void collectWidgets(QLayout *layout, QList<QWidget *> *widgets)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *widget = item->widget())
            widgets->append(widget);
        else if (QLayout *inner = item->layout())
            collectWidgets(inner, widgets);
    }
}

QString nameOf(const QWidget *widget)
{
    const QString name = widget->objectName();
    return QStringLiteral("%1 \"%2\"")
        .arg(QString::fromLatin1(widget->metaObject()->className()),
             name.isEmpty() ? QStringLiteral("(no name)") : name);
}

bool isInput(const QWidget *widget)
{
    if (auto *text = qobject_cast<const QTextEdit *>(widget))
        return !text->isReadOnly();
    if (auto *text = qobject_cast<const QPlainTextEdit *>(widget))
        return !text->isReadOnly();
    if (qobject_cast<const QScrollBar *>(widget))
        return false; // a view's own
    return qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QComboBox *>(widget)
           || qobject_cast<const QAbstractSpinBox *>(widget) || qobject_cast<const QAbstractSlider *>(widget);
}

bool hasPlaceholder(const QWidget *widget)
{
    if (auto *box = qobject_cast<const QLineEdit *>(widget))
        return !box->placeholderText().isEmpty();
    if (auto *box = qobject_cast<const QComboBox *>(widget))
        return !box->placeholderText().isEmpty();
    if (auto *text = qobject_cast<const QTextEdit *>(widget))
        return !text->placeholderText().isEmpty();
    if (auto *text = qobject_cast<const QPlainTextEdit *>(widget))
        return !text->placeholderText().isEmpty();
    return false;
}

bool isShownLabel(const QWidget *widget)
{
    auto *label = qobject_cast<const QLabel *>(widget);
    return label && label->isVisibleTo(label->window()) && !label->text().trimmed().isEmpty();
}

// The inputs that a form layout's row labels name, also inside a row's nested layout.
QList<QWidget *> formFields(QFormLayout *form)
{
    QList<QWidget *> fields;
    for (int row = 0; row < form->rowCount(); ++row) {
        QLayoutItem *label = form->itemAt(row, QFormLayout::LabelRole);
        QLayoutItem *field = form->itemAt(row, QFormLayout::FieldRole);
        if (!label || !field || !isShownLabel(label->widget()))
            continue;
        if (field->widget())
            fields.append(field->widget());
        else if (field->layout())
            collectWidgets(field->layout(), &fields);
    }
    return fields;
}

// What names the input: a placeholder, its buddy label anywhere, a label beside it on its line
// or just above it, or the title of a group box it is the only input of.
bool isLabelled(const QWidget *input, const QList<QWidget *> &siblings)
{
    if (hasPlaceholder(input))
        return true;
    for (const QLabel *label : input->window()->findChildren<QLabel *>())
        if (label->buddy() == input && isShownLabel(label))
            return true;
    if (auto *group = qobject_cast<const QGroupBox *>(input->parentWidget()); group && !group->title().isEmpty()) {
        int inputs = 0;
        for (const QWidget *sibling : siblings)
            inputs += isInput(sibling) && sibling->isVisibleTo(sibling->window());
        if (inputs == 1)
            return true;
    }
    const QRect at = input->geometry();
    for (const QWidget *sibling : siblings) {
        if (!isShownLabel(sibling))
            continue;
        const QRect l = sibling->geometry();
        const bool sameLine = l.top() <= at.center().y() && at.center().y() <= l.bottom();
        if (sameLine && l.right() <= at.left() && at.left() - l.right() <= kBesideGap)
            return true;
        const bool overlapsAcross = l.left() < at.right() && at.left() < l.right();
        if (overlapsAcross && l.bottom() <= at.top() && at.top() - l.bottom() <= kAboveGap)
            return true;
    }
    return false;
}

// The faults of what shows now under `root`, one text each.
QStringList layoutFaults(QWidget *root)
{
    QStringList faults;
    QList<QWidget *> containers = root->findChildren<QWidget *>();
    containers.prepend(root);
    for (QWidget *container : containers) {
        if (!container->layout() || !container->isVisibleTo(root->window()))
            continue;
        QList<QWidget *> managed;
        collectWidgets(container->layout(), &managed);
        QList<QWidget *> shown;
        for (QWidget *widget : managed)
            if (widget->isVisibleTo(root->window()))
                shown.append(widget);
        for (int i = 0; i < shown.size(); ++i)
            for (int j = i + 1; j < shown.size(); ++j)
                if (shown[i]->geometry().intersects(shown[j]->geometry()))
                    faults << QStringLiteral("%1 and %2 overlap in %3")
                                  .arg(nameOf(shown[i]), nameOf(shown[j]), nameOf(container));
        // A form layout's row label names its field, wherever the style puts it.
        auto *form = qobject_cast<QFormLayout *>(container->layout());
        const QList<QWidget *> named = form ? formFields(form) : QList<QWidget *>();
        for (QWidget *widget : shown) {
            if (!isInput(widget) || named.contains(widget) || isLabelled(widget, shown))
                continue;
            faults << QStringLiteral("%1 in %2 has no label").arg(nameOf(widget), nameOf(container));
        }
    }
    faults.removeDuplicates();
    return faults;
}

// Makes `tab` current in its tab widget and every tab widget around it.
void bringForward(QWidget *tab, QWidget *page)
{
    for (QWidget *at = tab; at && at != page; at = at->parentWidget())
        if (auto *tabs = qobject_cast<QTabWidget *>(at->parentWidget() ? at->parentWidget()->parentWidget() : nullptr))
            if (tabs->indexOf(at) >= 0)
                tabs->setCurrentWidget(at);
}

} // namespace

class PageLayoutTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WindowFixture> m_fixture;
    std::unique_ptr<kvsim::Simulator> m_terminal;

private slots:
    void initTestCase()
    {
        // The offscreen platform says so on every layout change of a shown window.
        static const QtMessageHandler previous = qInstallMessageHandler(nullptr);
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            if (!text.contains(QLatin1String("does not support propagateSizeHints")))
                previous(type, context, text);
        });
        m_fixture = std::make_unique<WindowFixture>(WindowFixture::Files{QString::fromLatin1(kAllModules), {}});
        QString error;
        QVERIFY2(m_fixture->start(&error), qPrintable(error));
        // A KV760-M selected: its own page opens only then.
        std::string startError;
        m_terminal = testsupport::startKvsim(m_fixture->port(), 760, 1, &startError);
        QVERIFY2(m_terminal, startError.c_str());
        m_fixture->engine().refreshTerminalList();
        m_fixture->window().terminals->ListBoxConec->setCurrentRow(0);
        m_fixture->window().terminals->ListBoxConecClick();
        QVERIFY(m_fixture->window().menus->btmTerm760mida->isEnabled());
        // Laid out as on a screen, without a window on one.
        m_fixture->window().setAttribute(Qt::WA_DontShowOnScreen);
        m_fixture->window().show();
    }

    void cleanupTestCase()
    {
        m_terminal.reset();
        m_fixture.reset();
    }

    void theCheckSeesWhatItLooksFor()
    {
        QWidget sample;
        sample.setAttribute(Qt::WA_DontShowOnScreen);
        auto *grid = new QGridLayout(&sample);
        auto *a = new QLineEdit(&sample);
        a->setObjectName(QStringLiteral("a"));
        auto *b = new QLineEdit(&sample);
        b->setObjectName(QStringLiteral("b"));
        b->setPlaceholderText(QStringLiteral("b"));
        auto *c = new QLineEdit(&sample);
        c->setObjectName(QStringLiteral("c"));
        grid->addWidget(new QLabel(QStringLiteral("A"), &sample), 0, 0);
        grid->addWidget(a, 0, 1);
        grid->addWidget(b, 1, 1);
        grid->addWidget(c, 1, 1); // the same cell: drawn over b
        sample.resize(400, 200);
        sample.show();
        const QStringList faults = layoutFaults(&sample);
        QCOMPARE(faults.size(), 2);
        QVERIFY2(faults.join(u'|').contains(QStringLiteral("\"b\" and QLineEdit \"c\" overlap")), qPrintable(faults.join(u'|')));
        QVERIFY2(faults.join(u'|').contains(QStringLiteral("\"c\" in QWidget")), qPrintable(faults.join(u'|')));
    }

    void everyPageAndTabAtTheDefaultSize()
    {
        TfrmVarnel &w = m_fixture->window();
        const QList<Page *> pages = w.strip->pageArea()->findChildren<Page *>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(pages.size() >= 13);
        QStringList faults;
        for (Page *page : pages) {
            if (page == w.strip->gbBDGeral) {
                w.strip->ConfigurationVarnel1Click(); // its button shows in configuration mode only
                w.strip->btOpBDGeralClick();
            } else if (!w.strip->openPage(page->objectName())) {
                faults << page->objectName() + QStringLiteral(": no entry opens it");
                continue;
            }
            // Every tab in turn; the page as it opens first.
            QList<QWidget *> views{page};
            for (QTabWidget *tabs : page->findChildren<QTabWidget *>())
                for (int i = 0; i < tabs->count(); ++i)
                    views.append(tabs->widget(i));
            for (QWidget *view : views) {
                bringForward(view, page);
                QCoreApplication::processEvents();
                QVERIFY2(!page->isHidden(), qPrintable(page->objectName()));
                for (const QString &fault : layoutFaults(page))
                    faults << page->objectName() + QStringLiteral(": ") + fault;
            }
            w.strip->btCloseClick();
        }
        faults.removeDuplicates();
        for (const QString &fault : faults)
            qWarning("%s", qPrintable(fault));
        QCOMPARE(faults.size(), 0);
    }
};

VARNEL_APP_TEST_MAIN(PageLayoutTest)
#include "PageLayoutTest.moc"

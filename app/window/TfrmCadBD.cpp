/*
 * Builds the custom SELECT builder dialog and drives it through the engine's database jobs. The
 * alias and login pick a connection, btOkDataBase lists its tables, and double-clicking a table
 * lists its fields. The ===> buttons, or Enter in the field list, fill the attribute edits through
 * the SelectBuilderModel. btSQL asks for a statement generated on the alias, ColorButton1 previews
 * a statement in a separate grid window, and btUsarTb confirms the attributes and closes the
 * dialog. Every database step goes through run, which shows a JobDialog and disables this window
 * until the job ends; toEdits copies the model back to the edits after each change.
 */
#include "window/TfrmCadBD.h"

#include "engine/Engine.h"
#include "engine/JobRunner.h"
#include "queries/DataSourceRegistry.h"
#include "window/JobDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

namespace {
// One named control's caption in each built-in language, indexed by languageIndex.
struct Caption
{
    const char *control;
    const char *text[3]; // Portuguese, English, Spanish
};
// Applied by object name once the widgets exist; a name with no widget, or a widget that is
// neither a label nor a push button, is skipped.
const Caption kCaptions[] = {
    {"btSQL", {"GERAR TABELA DE BUSCA", "CREATE TABLE OF SEARCH", "CREAR EL TABLA DE BÚSQUEDA"}},
    {"ColorButton1", {"EXECUTAR", "RUN", "EJECUTAR"}},
    {"lbBarcode", {"Código de Barras", "BarCode", "Código de Barras"}},
    {"lbDesc", {"Descrição", "Description", "Descripción"}},
    {"lbPreco", {"Preço", "Price", "Precio"}},
    {"lbPosXProd", {"Posição X da Descrição", "Position X of the description", "Posición X de la Descripción"}},
    {"lbPosYProd", {"Posição Y da Descrição", "Position Y of the description", "Posición Y de la descripción"}},
    {"lbCorProd", {"Cor da Descrição", "Description Color", "Color del descripción"}},
    {"lbPosXPreco", {"Posição X do Preço", "Position X of the price", "Posición X del Precio"}},
    {"lbPosYPreco", {"Posição Y do Preço", "Position Y of the price", "Posición Y del Precio"}},
    {"lbCorPreco", {"Cor do Preço", "Price Color", "Color del Precio"}},
    {"lbBG", {"Cor de Fundo", "Background Color", "Color del fondo"}},
    {"lbImage1", {"Imagem 1", "Image 1", "Imagen 1"}},
    {"lbImage2", {"Imagem 2", "Image 2", "Imagen 2"}},
    {"lbPreImg", {"Pré-Imagem", "Pre-Image", "Pre - Imagen"}},
    {"gbDataBank", {"BANCO DE DADOS", "DATABASE", "BANCO DE DATOS"}},
    {"GroupBox2", {"CAMPOS DA TABELA PRODUTOS", "PRODUCT FIELD TABLE ", "CAMPOS DE LA TABLA DE PRODUCTOS"}},
    {"lbTableList", {"Lista de Tabela", "Table List ", "Lista de la tabla"}},
    {"Label1", {"Tabela / Campos", "Table / Fields", "Tabla / Campos"}},
    {"Label2", {"IDENTIFICADOR", "IDENTIFIER", "IDENTIFICADOR"}},
    {"Label3", {"CAMPOS", "FIELDs", "CAMPO"}},
    {"btCls", {"Limpar", "Clear", "Borrar"}},
};
// Kept apart from kCaptions because btUsarTb lives in the grid window, which is built after the
// caption pass has run.
const char *const kUsarTb[3] = {"Criar Tabela", "Create Table", "Crear la Tabla"};
// Message-table hint slots.
constexpr int kHintUpdateAlias = 40, kHintAlias = 41, kHintTables = 42, kHintIdButton = 43, kHintFieldButton = 44,
              kHintGenerate = 45, kHintRun = 46;
} // namespace

// Matches substrings case-insensitively and tests Portuguese first: a name containing both "port"
// and "esp" gives 0, and a name containing neither gives English, 1.
int TfrmCadBD::languageIndex(const QString &languageFile)
{
    if (languageFile.contains(QLatin1String("port"), Qt::CaseInsensitive))
        return 0;
    if (languageFile.contains(QLatin1String("esp"), Qt::CaseInsensitive))
        return 2;
    return 1;
}

TfrmCadBD::TfrmCadBD(Engine &engine, QWidget *parent) : QDialog(parent), m_engine(engine)
{
    setObjectName(QStringLiteral("TfrmCadBD"));
    setWindowTitle(QStringLiteral("Varnel2.13.2"));
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    const int lang = languageIndex(engine.settings().language);
    // Sets the object name and returns the pointer with the type it was created with, so a widget
    // can be assigned and named at once.
    auto named = [this](auto *widget, const char *name) {
        widget->setObjectName(QLatin1String(name));
        return widget;
    };
    cbImpAlias = named(new QComboBox(this), "cbImpAlias");
    cbImpAlias->setEditable(true);
    btUpDateAlias = named(new QPushButton(QStringLiteral("Update"), this), "btUpDateAlias");
    tbDataBaseUser = named(new QLineEdit(this), "tbDataBaseUser");
    tbDataBasePassword = named(new QLineEdit(this), "tbDataBasePassword");
    tbDataBasePassword->setEchoMode(QLineEdit::Password);
    btOkDataBase = named(new QPushButton(QStringLiteral("OK"), this), "btOkDataBase");
    lbTabelas = named(new QListWidget(this), "lbTabelas");
    edTabela = named(new QLineEdit(this), "edTabela");
    edTabela->setReadOnly(true);
    lbCampos = named(new QListWidget(this), "lbCampos");
    // The filter lets eventFilter take Return and Enter pressed in the field list.
    lbCampos->installEventFilter(this);
    btCls = named(new QPushButton(this), "btCls");
    cbConvertVarchar = named(new QCheckBox(QStringLiteral("Converter valores dos campos para VarChar"), this),
                             "cbConvertVarchar");
    btSQL = named(new QPushButton(this), "btSQL");
    ColorButton1 = named(new QPushButton(this), "ColorButton1");
    comandSQL = named(new QPlainTextEdit(this), "comandSQL");

    auto *grid = new QGridLayout(this);
    grid->addWidget(cbImpAlias, 0, 0);
    grid->addWidget(btUpDateAlias, 0, 1);
    grid->addWidget(tbDataBaseUser, 1, 0);
    grid->addWidget(tbDataBasePassword, 2, 0);
    grid->addWidget(btOkDataBase, 2, 1);
    grid->addWidget(named(new QLabel(this), "lbTableList"), 3, 0);
    grid->addWidget(lbTabelas, 4, 0, 8, 2);
    grid->addWidget(edTabela, 12, 0, 1, 2);
    grid->addWidget(lbCampos, 13, 0, 8, 2);
    grid->addWidget(named(new QLabel(this), "Label1"), 0, 3);
    grid->addWidget(named(new QLabel(this), "Label3"), 0, 4);
    grid->addWidget(named(new QLabel(this), "Label2"), 0, 6);
    // One grid row per attribute, starting at row 1 below the column titles: label, field button,
    // field edit, id button and id edit in columns 2 to 6.
    const auto &attributes = SelectGenerator::attributes();
    for (int i = 0; i < SelectGenerator::kAttributeCount; ++i) {
        // The edits take their object names from the attribute table's field and id names; the
        // buttons are named "bt" plus the key and "btID" plus the key.
        const QByteArray key = attributes[i].key;
        auto *label = named(new QLabel(QString::fromLatin1(key), this), ("lb" + key).constData());
        fieldEdits[i] = named(new QLineEdit(this), attributes[i].field);
        idEdits[i] = named(new QLineEdit(this), attributes[i].id);
        fieldEdits[i]->setReadOnly(true);
        idEdits[i]->setReadOnly(true);
        fieldButtons[i] = named(new QPushButton(QStringLiteral("===>"), this), ("bt" + key).constData());
        idButtons[i] = named(new QPushButton(QStringLiteral("===>"), this), ("btID" + key).constData());
        grid->addWidget(label, i + 1, 2);
        grid->addWidget(fieldButtons[i], i + 1, 3);
        grid->addWidget(fieldEdits[i], i + 1, 4);
        grid->addWidget(idButtons[i], i + 1, 5);
        grid->addWidget(idEdits[i], i + 1, 6);
        // The list's current row goes into the model before the model is asked, so the button acts
        // on the field highlighted now; any text the model returns is shown as a message.
        connect(fieldButtons[i], &QPushButton::clicked, this, [this, i] {
            m_model.selectedField = lbCampos->currentRow();
            lbCampos->setFocus();
            const QString text = m_model.fieldButton(i, m_engine.language());
            toEdits();
            if (!text.isEmpty())
                emit message(text);
        });
        connect(idButtons[i], &QPushButton::clicked, this, [this, i] {
            m_model.selectedField = lbCampos->currentRow();
            const QString text = m_model.idButton(i, m_engine.language());
            toEdits();
            lbCampos->setFocus();
            if (!text.isEmpty())
                emit message(text);
        });
        // Only the first kEnterFilledCount rows get the button tooltips.
        if (i < SelectGenerator::kEnterFilledCount) {
            fieldButtons[i]->setToolTip(m_engine.language().message(kHintFieldButton));
            idButtons[i]->setToolTip(m_engine.language().message(kHintIdButton));
        }
    }
    grid->addWidget(btCls, 17, 4);
    grid->addWidget(cbConvertVarchar, 18, 2, 1, 3);
    grid->addWidget(btSQL, 19, 2, 1, 2);
    grid->addWidget(ColorButton1, 19, 4);
    grid->addWidget(comandSQL, 20, 2, 3, 5);
    // Captions follow the settings' language file through languageIndex, while the tooltips come
    // from the engine's message table.
    for (const Caption &caption : kCaptions)
        if (auto *widget = findChild<QWidget *>(QLatin1String(caption.control))) {
            const QString text = QString::fromUtf8(caption.text[lang]);
            if (auto *label = qobject_cast<QLabel *>(widget))
                label->setText(text);
            else if (auto *push = qobject_cast<QPushButton *>(widget))
                push->setText(text);
        }
    btUpDateAlias->setToolTip(m_engine.language().message(kHintUpdateAlias));
    cbImpAlias->setToolTip(m_engine.language().message(kHintAlias));
    lbTabelas->setToolTip(m_engine.language().message(kHintTables));
    btSQL->setToolTip(m_engine.language().message(kHintGenerate));
    ColorButton1->setToolTip(m_engine.language().message(kHintRun));

    connect(btUpDateAlias, &QPushButton::clicked, this, &TfrmCadBD::btUpDateAliasClick);
    connect(cbImpAlias, &QComboBox::textActivated, this, &TfrmCadBD::cbImpAliasChange);
    connect(btOkDataBase, &QPushButton::clicked, this, &TfrmCadBD::btOkDataBaseClick);
    connect(lbTabelas, &QListWidget::itemDoubleClicked, this, &TfrmCadBD::lbTabelasDblClick);
    connect(btCls, &QPushButton::clicked, this, [this] {
        m_model.clear();
        toEdits();
    });
    connect(btSQL, &QPushButton::clicked, this, &TfrmCadBD::btSQLClick);
    connect(ColorButton1, &QPushButton::clicked, this, &TfrmCadBD::ColorButton1Click);

    // The grid window is a child of this dialog, so it is freed with it; it is built once and
    // reused by every preview.
    m_grid = new QDialog(this);
    m_grid->setObjectName(QStringLiteral("TfrmGridConf"));
    m_grid->setWindowModality(Qt::WindowModal);
    grImp = new QTableWidget(m_grid);
    grImp->setObjectName(QStringLiteral("grImp"));
    grImp->setEditTriggers(QAbstractItemView::NoEditTriggers);
    btUsarTb = new QPushButton(QString::fromUtf8(kUsarTb[lang]), m_grid);
    btUsarTb->setObjectName(QStringLiteral("btUsarTb"));
    auto *gridLayout = new QVBoxLayout(m_grid);
    gridLayout->addWidget(grImp);
    gridLayout->addWidget(btUsarTb);
    connect(btUsarTb, &QPushButton::clicked, this, &TfrmCadBD::btUsarTbClick);

    // Fills the alias box straight away, so the dialog opens with the current aliases.
    btUpDateAliasClick();
}

bool TfrmCadBD::eventFilter(QObject *watched, QEvent *event)
{
    // Return and Enter in the field list are consumed (true), so the list does not handle them;
    // other keys and other objects fall through to QDialog.
    if (watched == lbCampos && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            m_model.selectedField = lbCampos->currentRow();
            const QString text = m_model.enterKey(m_engine.language());
            toEdits();
            if (!text.isEmpty())
                emit message(text);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmCadBD::toEdits()
{
    // The edits are read-only and only mirror the model, so this must run after every change to
    // m_model.
    for (int i = 0; i < SelectGenerator::kAttributeCount; ++i) {
        fieldEdits[i]->setText(m_model.attributes.field[i]);
        idEdits[i]->setText(m_model.attributes.id[i]);
    }
}

// Resets everything that depends on the alias: login, table, lists, statement and model. The alias
// box keeps its text.
void TfrmCadBD::clearAll()
{
    tbDataBaseUser->clear();
    tbDataBasePassword->clear();
    edTabela->clear();
    lbTabelas->clear();
    lbCampos->clear();
    comandSQL->clear();
    m_model = SelectBuilderModel();
    toEdits();
}

DatabaseSetup::Login TfrmCadBD::login() const
{
    return {cbImpAlias->currentText(), tbDataBaseUser->text(), tbDataBasePassword->text()};
}

void TfrmCadBD::run(const JobActions::Submission &submission, const std::function<void(const JobSnapshot &)> &done)
{
    // A refused submission reports a Failed snapshot with the submission's error to done at once,
    // and no dialog is shown.
    if (!submission.isAccepted()) {
        JobSnapshot refused;
        refused.state = JobState::Failed;
        refused.error = submission.error;
        done(refused);
        return;
    }
    // The dialog is a child of this window; the id is kept because the final snapshot is read by
    // id.
    auto *dialog = new JobDialog(m_engine.jobs(), submission.job, windowTitle(), this);
    const qint64 id = submission.job;
    // A quick job may already be over: the dialog then closed itself while being made.
    if (const std::optional<JobSnapshot> job = m_engine.jobs().snapshot(id); job && job->isFinished()) {
        // A job that already finished calls done directly unless it was cancelled, and the window
        // is never disabled.
        if (job->state != JobState::Cancelled)
            done(*job);
        return;
    }
    // Disabled until the job ends, so no second job starts from this window meanwhile; the handler
    // enables it again first, even on cancel.
    setEnabled(false);
    connect(dialog, &JobDialog::jobFinished, this, [this, id, done](const QString &state, const QString &) {
        setEnabled(true);
        if (state == QLatin1String("cancelled"))
            return;
        // done gets the stored snapshot rather than the state text; if no snapshot is found,
        // nothing runs.
        if (const std::optional<JobSnapshot> job = m_engine.jobs().snapshot(id))
            done(*job);
    });
    dialog->open();
}

void TfrmCadBD::btUpDateAliasClick()
{
    m_engine.databaseActions().reloadAliases();
    // Keeps the typed or chosen alias across the refill; on an editable box, setCurrentText puts
    // the text back even if the name is no longer listed.
    const QString kept = cbImpAlias->currentText();
    cbImpAlias->clear();
    cbImpAlias->addItems(m_engine.dataSources().aliasNames());
    cbImpAlias->setCurrentText(kept);
}

// Any activated alias, even the same one, resets the dialog, because the tables and fields belong
// to the old connection.
void TfrmCadBD::cbImpAliasChange() { clearAll(); }

void TfrmCadBD::btOkDataBaseClick()
{
    // On success only the table list is replaced. On failure clearAll empties everything, and the
    // failure message is followed by the job's error on a new line.
    edTabela->clear();
    run(m_engine.databaseActions().testConnection(login()), [this](const JobSnapshot &job) {
        if (job.state == JobState::Done) {
            lbTabelas->clear();
            lbTabelas->addItems(job.result.value(QStringLiteral("tables")).toVariant().toStringList());
            return;
        }
        clearAll();
        emit message(m_engine.language().message(LanguageTable::MessageSlot::FAILBD) + QLatin1Char('\n') + job.error);
    });
}

void TfrmCadBD::lbTabelasDblClick()
{
    // A double-click with no current item, or on an empty entry, does nothing.
    const QString table = lbTabelas->currentItem() ? lbTabelas->currentItem()->text() : QString();
    if (table.isEmpty())
        return;
    run(m_engine.databaseActions().listFields(login(), table), [this, table](const JobSnapshot &job) {
        if (job.state != JobState::Done) {
            emit message(job.error);
            return;
        }
        // The fields are stored in the model as well as shown; selectedField -1 means no field row
        // is chosen yet.
        edTabela->setText(table);
        m_model.edTabela = table;
        m_model.lbCampos = job.result.value(QStringLiteral("fields")).toVariant().toStringList();
        m_model.selectedField = -1;
        lbCampos->clear();
        lbCampos->addItems(m_model.lbCampos);
    });
}

void TfrmCadBD::btSQLClick()
{
    // The first kRequiredCount attributes must each have a field before anything is generated.
    for (int i = 0; i < SelectGenerator::kRequiredCount; ++i)
        if (m_model.attributes.field[i].isEmpty()) {
            emit message(m_engine.language().message(LanguageTable::MessageSlot::fieldsql));
            return;
        }
    // Generated on the alias (its quoting and cast); the statement comes back from a one-row run.
    run(m_engine.databaseActions().previewGenerated(login(), m_model.attributes, cbConvertVarchar->isChecked(), 1),
        [this](const JobSnapshot &job) {
            if (job.state != JobState::Done) {
                emit message(job.error);
                return;
            }
            // One memo line per part, as generated: Run joins them back with a blank each.
            comandSQL->setPlainText(
                job.result.value(QStringLiteral("lines")).toVariant().toStringList().join(QLatin1Char('\n')));
        });
}

void TfrmCadBD::ColorButton1Click()
{
    // ColorButton1 needs an alias and a statement that is not blank; a statement of spaces only
    // counts as empty.
    if (cbImpAlias->currentText().isEmpty()) {
        emit message(m_engine.language().message(LanguageTable::MessageSlot::confalias));
        return;
    }
    if (comandSQL->toPlainText().trimmed().isEmpty()) {
        emit message(m_engine.language().message(LanguageTable::MessageSlot::empty));
        return;
    }
    // The statement is sent as typed, untrimmed, and at most kDefaultPreviewRows rows come back.
    run(m_engine.databaseActions().preview(login(), comandSQL->toPlainText(), DatabaseSetup::kDefaultPreviewRows),
        [this](const JobSnapshot &job) {
            if (job.state != JobState::Done) {
                emit message(QStringLiteral("Select Incorreta.\n") + job.error);
                return;
            }
            const QStringList columns = job.result.value(QStringLiteral("columns")).toVariant().toStringList();
            const QVariantList rows = job.result.value(QStringLiteral("rows")).toVariant().toList();
            // clear removes the items and headers, then the grid is sized from the result; a row
            // shorter than the column count leaves its remaining cells empty.
            grImp->clear();
            grImp->setColumnCount(static_cast<int>(columns.size()));
            grImp->setHorizontalHeaderLabels(columns);
            grImp->setRowCount(static_cast<int>(rows.size()));
            for (int r = 0; r < rows.size(); ++r) {
                const QVariantList row = rows[r].toList();
                for (int c = 0; c < row.size(); ++c)
                    grImp->setItem(r, c, new QTableWidgetItem(row[c].toString()));
            }
            // open shows the grid window modal to this dialog and returns at once.
            m_grid->open();
        });
}

void TfrmCadBD::btUsarTbClick()
{
    // The confirmation is built from the model's attributes and the VarChar option; comandSQL's
    // text is not passed.
    run(m_engine.databaseActions().confirm(login(), m_model.attributes, cbConvertVarchar->isChecked()),
        [this](const JobSnapshot &job) {
            if (job.state != JobState::Done) {
                emit message(job.error);
                return;
            }
            // The grid window closes first, then the dialog, which deletes itself together with
            // its grid window.
            m_grid->close();
            close(); // the one close path; Qt frees the window once
        });
}

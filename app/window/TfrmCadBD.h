#pragma once

#include "dbsetup/SelectBuilderModel.h"
#include "engine/DatabaseActions.h"
#include "engine/Job.h"

#include <QDialog>

#include <array>
#include <functional>

class Engine;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

// The custom SELECT builder: window-modal, closed by Close or by a Confirm that succeeded (one
// close path, freed once by Qt). It works on a connection of its own through the engine's jobs; the
// product connection is never touched.
class TfrmCadBD : public QDialog
{
    Q_OBJECT

public:
    // Built-in captions: 0 Portuguese, 1 English, 2 Spanish.
    static int languageIndex(const QString &languageFile);

    TfrmCadBD(Engine &engine, QWidget *parent);

    QComboBox *cbImpAlias;
    QPushButton *btUpDateAlias;
    QLineEdit *tbDataBaseUser;
    QLineEdit *tbDataBasePassword;
    QPushButton *btOkDataBase;
    QListWidget *lbTabelas;
    QLineEdit *edTabela;
    QListWidget *lbCampos;
    QPushButton *btCls;
    QCheckBox *cbConvertVarchar;
    QPushButton *btSQL;
    QPushButton *ColorButton1;
    QPlainTextEdit *comandSQL;
    std::array<QLineEdit *, SelectGenerator::kAttributeCount> fieldEdits{};
    std::array<QLineEdit *, SelectGenerator::kAttributeCount> idEdits{};
    std::array<QPushButton *, SelectGenerator::kAttributeCount> fieldButtons{};
    std::array<QPushButton *, SelectGenerator::kAttributeCount> idButtons{};

    // The grid window of the last Run (TfrmGridConf): grImp and btUsarTb.
    QDialog *gridWindow() const { return m_grid; }
    QTableWidget *grImp = nullptr;
    QPushButton *btUsarTb = nullptr;

    const SelectBuilderModel &model() const { return m_model; }

signals:
    void message(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void btUpDateAliasClick();
    void cbImpAliasChange();
    void btOkDataBaseClick();
    void lbTabelasDblClick();
    void btSQLClick();
    void ColorButton1Click();
    void btUsarTbClick();
    void toEdits();
    void clearAll();
    DatabaseSetup::Login login() const;
    // A job behind the progress dialog; `done` runs unless cancelled.
    void run(const JobActions::Submission &submission, const std::function<void(const JobSnapshot &)> &done);

    Engine &m_engine;
    SelectBuilderModel m_model;
    QDialog *m_grid = nullptr;
};

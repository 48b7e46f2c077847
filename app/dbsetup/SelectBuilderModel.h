#pragma once

#include "core/LanguageTable.h"
#include "dbsetup/SelectGenerator.h"

#include <QString>
#include <QStringList>

// The SELECT builder's attribute edits and its field buttons, without widgets: each button
// returns the message to show (empty for none).
struct SelectBuilderModel
{
    SelectGenerator::Attributes attributes;
    QString edTabela; // the table whose fields lbCampos lists
    QStringList lbCampos;
    int selectedField = -1; // lbCampos' selection

    // The field button of attribute i: edTabela + "\" + the selected field.
    QString fieldButton(int i, const LanguageTable &language);
    // The identifier button: the selected field, when the attribute's field is of edTabela.
    QString idButton(int i, const LanguageTable &language);
    // Enter in the field list: the first empty field edit of attributes 1-13, then the first
    // empty identifier edit.
    QString enterKey(const LanguageTable &language);
    // btCls: all 32 edits emptied.
    void clear();
};

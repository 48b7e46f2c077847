/*
 * Fills the SELECT builder's attribute edits from the field-list selection. The field button
 * stores TABLE\FIELD. The identifier button stores a bare field name, but only when that
 * attribute's field edit names edTabela. Enter moves to the first empty edit. Each method returns
 * the language message to show, or an empty string when nothing needs saying.
 */
#include "dbsetup/SelectBuilderModel.h"

namespace {
using Slot = LanguageTable::MessageSlot;
}

QString SelectBuilderModel::fieldButton(int i, const LanguageTable &language)
{
    if (selectedField < 0 || selectedField >= lbCampos.size())
        return language.message(Slot::selectcampo);
    attributes.field[i] = edTabela + QLatin1Char('\\') + lbCampos.at(selectedField);
    return {};
}

QString SelectBuilderModel::idButton(int i, const LanguageTable &language)
{
    if (attributes.field[i].isEmpty())
        return language.message(Slot::preencheid);
    if (attributes.field[i].section(QLatin1Char('\\'), 0, 0) != edTabela)
        return language.message(Slot::selectid);
    // Nothing selected: nothing to take (the edit keeps what it had).
    if (selectedField < 0 || selectedField >= lbCampos.size())
        return language.message(Slot::selectcampo);
    attributes.id[i] = lbCampos.at(selectedField);
    return {};
}

QString SelectBuilderModel::enterKey(const LanguageTable &language)
{
    // Every field edit of attributes 1-13 is filled before any identifier edit, so Enter takes an
    // identifier only once all 13 fields hold something.
    for (int i = 0; i < SelectGenerator::kEnterFilledCount; ++i)
        if (attributes.field[i].isEmpty())
            return fieldButton(i, language);
    for (int i = 0; i < SelectGenerator::kEnterFilledCount; ++i)
        if (attributes.id[i].isEmpty())
            return idButton(i, language);
    return {};
}

void SelectBuilderModel::clear() { attributes = SelectGenerator::Attributes(); }

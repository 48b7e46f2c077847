/*
 * Applies the general database page's rules to a GeneralDatabasePage held as plain values, and
 * copies its fields to and from Settings one by one. controls() maps a GeneralFeature to the edit,
 * feature box, TXT box and fill-button flag it uses, so one path serves all four features.
 * setFeatureBox and setTxtBox call each other to keep a feature's box and its TXT box from both
 * being ticked, and they return the messages in the order to show them.
 */
#include "dbsetup/DatabasePages.h"

namespace {
struct FeatureControls
{
    QString *edit;
    bool *box;
    bool *txt;         // null for the log
    bool *fillEnabled; // null for the log
};

// A value outside the Log, Advert and PreImage cases falls through to the card controls.
FeatureControls controls(GeneralDatabasePage &page, GeneralFeature feature)
{
    switch (feature) {
    case GeneralFeature::Log: return {&page.edTbLog, &page.ckHabLog, nullptr, nullptr};
    case GeneralFeature::Advert: return {&page.edTbAdv, &page.ckHabAdv, &page.ckTxtAdv, &page.btAdvEnabled};
    case GeneralFeature::PreImage: return {&page.edTbPre, &page.ckHabPre, &page.ckTxtPre, &page.btPreEnabled};
    case GeneralFeature::Card: break;
    }
    return {&page.edTbCard, &page.ckHabCard, &page.ckTxtCard, &page.btCardEnabled};
}
} // namespace

QString GeneralDatabaseRules::missingTableText() const
{
    return m_language.message(LanguageTable::MessageSlot::nottable) + QLatin1Char(' ')
           + m_language.message(LanguageTable::MessageSlot::nottabletxt);
}

QStringList GeneralDatabaseRules::setFeatureBox(GeneralDatabasePage &page, GeneralFeature feature, bool ticked) const
{
    FeatureControls c = controls(page, feature);
    if (*c.box == ticked)
        return {};
    *c.box = ticked;
    // An untick calls no other rule, so the mutual calls with setTxtBox stop after one step.
    if (!ticked)
        return {};
    if (feature == GeneralFeature::Log) {
        if (page.edTbLog.isEmpty()) {
            *c.box = false;
            // The log has no TXT table, so it gets nottable alone, not missingTableText.
            return {m_language.message(LanguageTable::MessageSlot::nottable)};
        }
        return {};
    }
    QStringList messages = setTxtBox(page, feature, false);
    // The TXT box's own rule may already have refused the box: one message, not two.
    if (*c.box && c.edit->isEmpty()) {
        messages << missingTableText();
        *c.box = false;
    }
    return messages;
}

QStringList GeneralDatabaseRules::setTxtBox(GeneralDatabasePage &page, GeneralFeature feature, bool ticked) const
{
    FeatureControls c = controls(page, feature);
    // For the log, which has no TXT box, nothing changes.
    if (!c.txt || *c.txt == ticked)
        return {};
    *c.txt = ticked;
    *c.fillEnabled = !ticked;
    // The fill button is disabled, and the feature box is unticked without a message.
    if (ticked)
        return setFeatureBox(page, feature, false);
    if (*c.box && c.edit->isEmpty()) {
        *c.box = false;
        return {missingTableText()};
    }
    return {};
}

QStringList GeneralDatabaseRules::fill(GeneralDatabasePage &page, GeneralFeature feature) const
{
    FeatureControls c = controls(page, feature);
    *c.edit = page.rememberedTable;
    // With rememberedTable empty, the edit is emptied and the box is refused with its message.
    return setFeatureBox(page, feature, true);
}

QStringList GeneralDatabaseRules::clickTable(GeneralDatabasePage &page, int row) const
{
    // A row out of range leaves the selection and the remembered name unchanged.
    if (row < 0 || row >= page.ListBox1.size())
        return {};
    page.selectedRow = row;
    const QString &name = page.ListBox1.at(row);
    if (name != page.rememberedTable) {
        page.rememberedTable = name;
        return {};
    }
    // Features are tried in the order Log, Advert, PreImage, Card, and rememberedTable is kept.
    // Repeated clicks on one name therefore fill one empty edit each, until all four hold a table.
    for (const GeneralFeature feature :
         {GeneralFeature::Log, GeneralFeature::Advert, GeneralFeature::PreImage, GeneralFeature::Card})
        if (controls(page, feature).edit->isEmpty())
            return fill(page, feature);
    return {};
}

void GeneralDatabaseRules::clear(GeneralDatabasePage &page, bool withLogin)
{
    page.edTbLog.clear();
    page.edTbAdv.clear();
    page.edTbPre.clear();
    page.edTbCard.clear();
    page.ListBox1.clear();
    page.selectedRow = -1;
    page.ckHabLog = page.ckHabAdv = page.ckHabPre = page.ckHabCard = false;
    page.ckTxtAdv = page.ckTxtPre = page.ckTxtCard = false;
    // The fill buttons come back on, since all TXT boxes are now off; rememberedTable is kept.
    page.btAdvEnabled = page.btPreEnabled = page.btCardEnabled = true;
    if (withLogin) {
        page.edUser.clear();
        page.edPassword.clear();
    }
}

void GeneralDatabaseRules::clearTableList(GeneralDatabasePage &page, bool withLogin)
{
    page.ListBox1.clear();
    page.selectedRow = -1;
    if (withLogin) {
        page.edUser.clear();
        page.edPassword.clear();
    }
}

QStringList GeneralDatabaseRules::featuresTurnedOff(const Settings &before, const Settings &after)
{
    const struct
    {
        const char *name;
        bool before, after;
    } features[] = {
        {"Log", before.ckHabLog, after.ckHabLog},
        {"Advertisement", before.ckHabAdv || before.ckTxtAdv, after.ckHabAdv || after.ckTxtAdv},
        {"Pre-Image", before.ckHabPre || before.ckTxtPre, after.ckHabPre || after.ckTxtPre},
        {"Card", before.ckHabCard || before.ckTxtCard, after.ckHabCard || after.ckTxtCard},
    };
    QStringList names;
    // Example: ckHabPre on before and ckTxtPre on after. Pre-Image is then served by its TXT table
    // and is not listed.
    for (const auto &feature : features)
        if (feature.before && !feature.after)
            names.append(QString::fromLatin1(feature.name));
    return names;
}

void GeneralDatabaseRules::load(GeneralDatabasePage &page, const Settings &s)
{
    page.cbAlias = s.Alias;
    page.edUser = s.User;
    // The password edit is left empty whatever Settings holds.
    page.edPassword.clear();
    page.edTbLog = s.TbLog;
    page.edTbAdv = s.TbAdv;
    page.edTbPre = s.TbPre;
    page.edTbCard = s.TbCard;
    page.ckHabLog = s.ckHabLog;
    page.ckHabAdv = s.ckHabAdv;
    page.ckHabPre = s.ckHabPre;
    page.ckHabCard = s.ckHabCard;
    page.ckTxtAdv = s.ckTxtAdv;
    page.ckTxtPre = s.ckTxtPre;
    page.ckTxtCard = s.ckTxtCard;
    // The fill buttons are derived from the TXT boxes; store writes them nowhere.
    page.btAdvEnabled = !s.ckTxtAdv;
    page.btPreEnabled = !s.ckTxtPre;
    page.btCardEnabled = !s.ckTxtCard;
}

void GeneralDatabaseRules::store(const GeneralDatabasePage &page, Settings &s)
{
    s.Alias = page.cbAlias;
    s.User = page.edUser;
    if (!page.edPassword.isEmpty())
        s.Password = page.edPassword;
    s.TbLog = page.edTbLog;
    s.TbAdv = page.edTbAdv;
    s.TbPre = page.edTbPre;
    s.TbCard = page.edTbCard;
    s.ckHabLog = page.ckHabLog;
    s.ckHabAdv = page.ckHabAdv;
    s.ckHabPre = page.ckHabPre;
    s.ckHabCard = page.ckHabCard;
    s.ckTxtAdv = page.ckTxtAdv;
    s.ckTxtPre = page.ckTxtPre;
    s.ckTxtCard = page.ckTxtCard;
}

// Only kind 2 leaves btProd unchanged and opens the builder; a kind outside 0 to 3 turns all three
// off.
ProductKindControls ProductKindControls::forKind(int kind)
{
    switch (kind) {
    case 0: return {true, true, false};
    case 1: return {false, false, false};
    case 2: return {false, std::nullopt, true};
    case 3: return {true, false, false};
    default: return {false, false, false};
    }
}

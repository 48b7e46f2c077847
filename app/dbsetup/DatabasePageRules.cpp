/*
 * Applies the general database page's rules to a GeneralDatabasePage held as plain values, and
 * moves its values to and from Settings. controls() maps each GeneralFeature to the edit, feature
 * box, TXT box and fill-button flag it touches, so the four features share one path. setFeatureBox
 * and setTxtBox call each other so that a feature's box and its TXT box are not left ticked
 * together, and they collect the messages to show. load and store visit the general database keys
 * of SettingsKeys and copy each one through its binding in kBindings.
 */
#include "dbsetup/DatabasePageRules.h"

#include "core/SettingsKeys.h"

#include <variant>

namespace {
// The page's control of each general database key of BD.ini.
struct PageBinding
{
    // Compared with qstrcmp against a SettingsKeys key name; an entry that matches no key is never
    // visited.
    const char *key;
    // If the key's settings field holds the other kind of member, std::get in load and store
    // throws std::bad_variant_access.
    std::variant<QString GeneralDatabasePage::*, bool GeneralDatabasePage::*> control;
};

using Page = GeneralDatabasePage;
// The fill-button flags have no entry here: load derives them from the TXT boxes.
const PageBinding kBindings[] = {
    {"Alias", &Page::cbAlias},       {"User", &Page::edUser},         {"Password", &Page::edPassword},
    {"TbLog", &Page::edTbLog},       {"ckHabLog", &Page::ckHabLog},   {"TbAdv", &Page::edTbAdv},
    {"ckHabAdv", &Page::ckHabAdv},   {"ckTxtAdv", &Page::ckTxtAdv},   {"TbCard", &Page::edTbCard},
    {"ckHabCard", &Page::ckHabCard}, {"ckTxtCard", &Page::ckTxtCard}, {"TbPre", &Page::edTbPre},
    {"ckHabPre", &Page::ckHabPre},   {"ckTxtPre", &Page::ckTxtPre},
};

// Calls visit(key, control) for each general database key the page shows.
template <typename Visit>
void forEachBinding(Visit visit)
{
    // Visits follow the order of SettingsKeys::all(), not the order of kBindings.
    for (const SettingsKeys::Key &key : SettingsKeys::all()) {
        if (key.group != SettingsKeys::Group::GeneralDatabase)
            continue;
        for (const PageBinding &binding : kBindings)
            if (qstrcmp(binding.key, key.key) == 0)
                visit(key, binding.control);
    }
}

struct FeatureControls
{
    QString *edit;
    bool *box;
    bool *txt;         // null for the log
    bool *fillEnabled; // null for the log
};

// Card is returned after the switch, so a value outside the three cases also maps to the card
// controls.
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
    // Unticking calls no other rule, which ends the calls between this method and setTxtBox.
    if (!ticked)
        return {};
    if (feature == GeneralFeature::Log) {
        if (page.edTbLog.isEmpty()) {
            *c.box = false;
            return {m_language.message(LanguageTable::MessageSlot::nottable)};
        }
        return {};
    }
    // Example: ckTxtAdv on and edTbAdv empty. setTxtBox unticks ckTxtAdv, enables the fill button,
    // sees the empty edit and unticks ckHabAdv with the message, so the check below finds the box
    // off.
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
    if (!c.txt || *c.txt == ticked)
        return {};
    *c.txt = ticked;
    *c.fillEnabled = !ticked;
    // Ticking the TXT box also unticks the feature box, with no message, since setFeatureBox
    // returns early when unticking.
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
    return setFeatureBox(page, feature, true);
}

QStringList GeneralDatabaseRules::clickTable(GeneralDatabasePage &page, int row) const
{
    if (row < 0 || row >= page.ListBox1.size())
        return {};
    page.selectedRow = row;
    const QString &name = page.ListBox1.at(row);
    if (name != page.rememberedTable) {
        page.rememberedTable = name;
        return {};
    }
    // rememberedTable is kept after a fill, so each further click on the same name fills the next
    // empty edit. For example, clicking 'orders' twice fills edTbLog and ticks ckHabLog, and a
    // third click fills edTbAdv.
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
    // Example: ckTxtAdv on before and ckHabAdv on after. Advertisement is still on and is not
    // listed.
    for (const auto &feature : features)
        if (feature.before && !feature.after)
            names.append(QString::fromLatin1(feature.name));
    return names;
}

void GeneralDatabaseRules::load(GeneralDatabasePage &page, const Settings &s)
{
    forEachBinding([&](const SettingsKeys::Key &key, const auto &control) {
        // Text controls of Secret keys are left empty.
        if (const auto *text = std::get_if<QString Page::*>(&control))
            page.**text = key.kind == SettingsKeys::Kind::Secret ? QString() : s.*std::get<QString Settings::*>(key.field);
        else
            page.*std::get<bool Page::*>(control) = s.*std::get<bool Settings::*>(key.field);
    });
    // Each fill button is off while its TXT box is on.
    page.btAdvEnabled = !s.ckTxtAdv;
    page.btPreEnabled = !s.ckTxtPre;
    page.btCardEnabled = !s.ckTxtCard;
}

void GeneralDatabaseRules::store(const GeneralDatabasePage &page, Settings &s)
{
    forEachBinding([&](const SettingsKeys::Key &key, const auto &control) {
        if (const auto *text = std::get_if<QString Page::*>(&control)) {
            // An empty password edit keeps the stored password.
            if (key.kind != SettingsKeys::Kind::Secret || !(page.**text).isEmpty())
                s.*std::get<QString Settings::*>(key.field) = page.**text;
        } else {
            s.*std::get<bool Settings::*>(key.field) = page.*std::get<bool Page::*>(control);
        }
    });
}

// Kinds follow checkProduct's list (0 alias table, 1 TXT table, 2 custom SELECT, 3 stored
// procedure). Only kind 2 leaves btProd unchanged and opens the builder; unknown kinds set all
// three fields to false.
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

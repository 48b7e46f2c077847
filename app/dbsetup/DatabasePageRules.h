#pragma once

#include "core/LanguageTable.h"
#include "core/Settings.h"

#include <QString>
#include <QStringList>

#include <optional>

// The general database page's controls as the engine keeps them: the window binds its widgets to
// one instance and calls the rules below, which return the messages to show, in order.
struct GeneralDatabasePage
{
    QString cbAlias;
    QString edUser;
    QString edPassword;
    QStringList ListBox1;
    int selectedRow = -1;    // ListBox1's selection, -1 for none
    QString rememberedTable; // the name last clicked once
    QString edTbLog, edTbAdv, edTbPre, edTbCard;
    bool ckHabLog = false, ckHabAdv = false, ckHabPre = false, ckHabCard = false;
    bool ckTxtAdv = false, ckTxtPre = false, ckTxtCard = false;
    bool btAdvEnabled = true, btPreEnabled = true, btCardEnabled = true;
};

enum class GeneralFeature { Log, Advert, PreImage, Card };

class GeneralDatabaseRules
{
public:
    explicit GeneralDatabaseRules(const LanguageTable &language) : m_language(language) {}

    // A feature box (ckHabLog ...) or a TXT box (ckTxtAdv ...; not for the log) set to a state. A
    // box that already has the state runs no rule.
    QStringList setFeatureBox(GeneralDatabasePage &page, GeneralFeature feature, bool ticked) const;
    QStringList setTxtBox(GeneralDatabasePage &page, GeneralFeature feature, bool ticked) const;
    // btLog, btAdv, btPre, btCard: the remembered table into the edit, the feature box ticked.
    QStringList fill(GeneralDatabasePage &page, GeneralFeature feature) const;
    // ListBox1Click: the first click remembers, the second fills the first empty table edit.
    QStringList clickTable(GeneralDatabasePage &page, int row) const;

    // Empties the table edits and the list, unticks the seven boxes; the login when asked.
    static void clear(GeneralDatabasePage &page, bool withLogin);
    // OK lists the tables again: only the list goes (and the login when asked); the table names
    // and ticks the operator filled in stay.
    static void clearTableList(GeneralDatabasePage &page, bool withLogin);
    // The features on in `before` that `after` turns off ("Log", "Advertisement", "Pre-Image",
    // "Card"); a feature served from its TXT table counts as on.
    static QStringList featuresTurnedOff(const Settings &before, const Settings &after);
    // Received: the page from the settings (BD.ini as loaded); the password is never shown.
    static void load(GeneralDatabasePage &page, const Settings &settings);
    // The page's values over the general database keys of the settings. An empty password edit
    // keeps the stored password.
    static void store(const GeneralDatabasePage &page, Settings &settings);

    // The missing-table message: nottable, a blank, nottabletxt.
    QString missingTableText() const;

private:
    const LanguageTable &m_language;
};

// The product page's kind combo: which controls each kind enables.
struct ProductKindControls
{
    bool login = true;          // cbAliasProd, btUpDateAliasProd, edUserProd, edPasswordProd, btOKAliasProduct
    std::optional<bool> btProd; // nullopt: unchanged
    bool opensBuilder = false;
    static ProductKindControls forKind(int kind);
};

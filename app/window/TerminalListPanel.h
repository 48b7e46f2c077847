#pragma once

#include "engine/TerminalList.h"

#include <QWidget>

class Engine;
class QAction;
class QCheckBox;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;

// The connected-terminal list at the left of the main window: the list box the engine's rebuild
// fills, its display mode, the refresh button, the selection labels and the list's pop-up menu.
// Selecting a terminal applies its control set to the window's controls, found by their names.
//
// GUI thread only.
class TerminalListPanel : public QWidget
{
    Q_OBJECT

public:
    TerminalListPanel(Engine &engine, QWidget *parent);

    // The engine rebuilt its list: show it and apply the selection it kept.
    void Timer2Timer();
    void btUpDateTermClick();
    void ckNameListClick();
    void ListBoxConecClick();
    // The language changed: the selection label in the new language.
    void languageChanged();
    // Start-up: nothing selected yet.
    void showNoSelection();

    QLabel *lbListConec;
    QListWidget *ListBoxConec;
    QCheckBox *ckNameList;
    QPushButton *btUpDateTerm;
    QLabel *LbSelect;
    QLabel *KVSelect;

    QMenu *PopupMenu1;
    QAction *Reiniciar1;
    QAction *ChecarVivo1;
    QAction *Atualizar1;
    QAction *StopAdvertisement;
    QAction *InitAdv;
    QAction *ConfiguraodoTerminal1;
    QAction *Configurao1;
    QAction *ConfigSerial1; // hidden: never offered, kept by name

private:
    void applySelection(const TerminalList::Selection &selection);
    void applyControlSet(const TerminalList::Selection &selection);

    Engine &m_engine;
};

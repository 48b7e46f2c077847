#pragma once

#include "content/Composition.h"
#include "window/Page.h"

class Engine;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class ComposerPage;

// Image1: shows the page's picture and hands the mouse to the page.
class ComposerCanvas : public QWidget
{
public:
    explicit ComposerCanvas(ComposerPage &page, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    ComposerPage &m_page;
};

// The image composer: a 320 x 240 picture of a background, three text layers and three picture
// layers, placed by typing or dragging, saved, transformed and sent as a job. The composition
// being edited owns its background: only this page's controls, Clear and its own send change it.
//
// GUI thread; the picture sent is rendered again by the job's worker.
class ComposerPage : public Page
{
    Q_OBJECT

public:
    static constexpr char kFolderName[] = "Compositions";

    ComposerPage(Engine &engine, QWidget *parent);

    const Composition &composition() const { return m_composition; }
    int selectedLayer() const { return m_selected; }
    // What Image1 shows.
    const QImage &shown() const { return m_shown; }

    void selectLayer(int index); // ListBox3 click
    void clearComposer();        // btImgClear
    // Background and picture layer from a file of the Images folder (the dialogs' OK).
    void loadBackground(const QString &path);
    void loadLayerPicture(const QString &path);
    void setComposerColour(const QColor &colour); // Shape1's colour dialog OK
    void send();                                  // BtnImgSend
    // Save Image and the transforms, with the path the dialog gave (empty: cancelled).
    bool saveImage(const QString &path);
    void transform128x64(const QString &path);
    void transform320x240(const QString &path);
    // Compositions/NAME.json in the data folder. False with a message.
    bool saveComposition(const QString &name);
    bool openComposition(const QString &name);
    qint64 lastJob() const { return m_lastJob; }

    ComposerCanvas *Image1;
    QListWidget *ListBox3;
    QLabel *LayerTitle;
    QLabel *LayerImage;
    QPlainTextEdit *MemoText;
    QPushButton *BtnFont;
    QCheckBox *ChkCent1;
    QLineEdit *EditPathMP;
    QPushButton *BtnLoadMP;
    QPushButton *BtnClrMP;
    QCheckBox *CBTransp;
    QCheckBox *ChkENABLED;
    QLineEdit *Edit1;
    QLineEdit *Edit2;
    QLabel *LabCoordX;
    QLabel *LabCoordY;
    QLineEdit *edBG;
    QPushButton *btImgLoad;
    QPushButton *BtnImgOpen;
    QPushButton *btImgClear;
    QCheckBox *ckUserColor;
    QPushButton *Shape1;
    QLineEdit *EdtTimeExib2;
    QCheckBox *CbImgEnviaTds;
    QPushButton *BtnImgSend;
    QPushButton *BtnExport;
    QPushButton *BtnTransf320x240;
    QPushButton *BtnTrans128x64;
    QPushButton *BtnSaveComposition;
    QPushButton *BtnOpenComposition;

private:
    friend class ComposerCanvas;
    bool isTextLayer() const { return m_selected < Composition::kLayers; }
    Composition::TextLayer &textLayer();
    Composition::PictureLayer &pictureLayer();
    QPoint layerPosition() const;
    void setLayerPosition(QPoint position);
    void splitRender();
    void repaint();
    void fastRedraw();
    void showLayerSettings();
    void coordinateEdited(QLineEdit *box, bool isX);
    void mousePressed(QPoint at);
    void mouseMoved(QPoint at);
    void mouseReleased();
    void applyColour();
    QString imagesPath() const;
    // The bare name of a file of the Images folder; empty with a message for any other path.
    QString imagesName(const QString &path);

    Engine &m_engine;
    Composition m_composition;
    CompositionCaches m_caches;
    QImage m_shown;
    QImage m_transformed; // the picture after a transform, until Clear
    QColor m_swatch = Qt::white;
    int m_selected = 0;
    bool m_isFilling = true;
    bool m_isDragging = false;
    QPoint m_last;
    qint64 m_lastJob = 0;
};

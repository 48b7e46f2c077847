// The composer page binds many controls (three text and three picture layers, each with position
// boxes, fonts and flags, the drag on Image1 and the saved compositions): one file keeps the page
// readable as the operator sees it, so it runs past the usual length.
#include "window/ComposerPage.h"

#include "content/ComposerBackground.h"
#include "content/DisplayTimeBox.h"
#include "content/ImagesFolder.h"
#include "content/InstantImage.h"
#include "content/ScreenImages.h"
#include "core/Ks740Link.h"
#include "core/LanguageTable.h"
#include "engine/ComposerActions.h"
#include "engine/Engine.h"
#include "engine/JobRunner.h"
#include "engine/TerminalList.h"
#include "window/JobDialog.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QInputDialog>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSaveFile>
#include <QVBoxLayout>

namespace {
// Cap on the bytes read from a composition file. A longer file is read only up to this size, so
// its JSON fails to parse.
constexpr int kMaxCompositionBytes = 64 * 1024;

// Sets the object name and returns the same pointer, so each widget can be built and named in one
// expression.
template <typename T>
T *named(T *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// Accepts 1 to 64 letters, digits, underscores, hyphens and blanks, with no leading or trailing
// blank. For example, "Promo 1" passes, " Promo" fails the trim check, and "a/b" or "a.b" fail the
// pattern. The name is used directly as a file name.
bool isCompositionName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_\\- ]{1,64}$"));
    return pattern.match(name).hasMatch() && name.trimmed() == name;
}

// The same picture filter serves both the layer and the background open dialogs.
QString pictureFilter() { return QStringLiteral("Pictures (*.bmp *.png *.jpg *.jpeg *.gif)"); }
} // namespace

// The canvas is exactly the composition's size and draws the shown image at its origin. Mouse
// positions are therefore composition pixels, and mouse tracking lets plain moves update the
// coordinate labels.
ComposerCanvas::ComposerCanvas(ComposerPage &page, QWidget *parent) : QWidget(parent), m_page(page)
{
    setObjectName(QStringLiteral("Image1"));
    setFixedSize(Composition::kWidth, Composition::kHeight);
    setMouseTracking(true);
}

// The window colour is painted first, so any area the shown image does not cover stays plain.
void ComposerCanvas::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.drawImage(0, 0, m_page.shown());
}

// The canvas only forwards events; all drag state lives in the page.
void ComposerCanvas::mousePressEvent(QMouseEvent *event) { m_page.mousePressed(event->position().toPoint()); }
void ComposerCanvas::mouseMoveEvent(QMouseEvent *event) { m_page.mouseMoved(event->position().toPoint()); }
void ComposerCanvas::mouseReleaseEvent(QMouseEvent *) { m_page.mouseReleased(); }

// The page starts on the initial composition with text layer 0 selected; the end of the
// constructor makes that selection.
ComposerPage::ComposerPage(Engine &engine, QWidget *parent)
    : Page("gbImage", QStringLiteral("Image"), parent), m_engine(engine), m_composition(Composition::initial())
{
    Image1 = new ComposerCanvas(*this, this);
    ListBox3 = named(new QListWidget(this), "ListBox3");
    ListBox3->addItems({QStringLiteral("Text 0"), QStringLiteral("Text 1"), QStringLiteral("Text 2"),
                        QStringLiteral("Image 0"), QStringLiteral("Image 1"), QStringLiteral("Image 2")});
    LayerTitle = named(new QLabel(QStringLiteral("Text :"), this), "LayerTitle");
    LayerImage = named(new QLabel(QStringLiteral("Image :"), this), "LayerImage");
    MemoText = named(new QPlainTextEdit(this), "MemoText");
    BtnFont = named(new QPushButton(QStringLiteral("Load"), this), "BtnFont");
    ChkCent1 = named(new QCheckBox(QStringLiteral("Centered2Screen"), this), "ChkCent1");
    EditPathMP = named(new QLineEdit(this), "EditPathMP");
    EditPathMP->setReadOnly(true);
    BtnLoadMP = named(new QPushButton(QStringLiteral("Load"), this), "BtnLoadMP");
    BtnClrMP = named(new QPushButton(QStringLiteral("Clear"), this), "BtnClrMP");
    CBTransp = named(new QCheckBox(QStringLiteral("Transparent"), this), "CBTransp");
    ChkENABLED = named(new QCheckBox(QStringLiteral("Enabled"), this), "ChkENABLED");
    Edit1 = named(new QLineEdit(this), "Edit1");
    Edit2 = named(new QLineEdit(this), "Edit2");
    // Digits and a leading minus only; a lone "-" while typing keeps the last value.
    for (QLineEdit *box : {Edit1, Edit2})
        box->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]{0,9}")), box));
    LabCoordX = named(new QLabel(QStringLiteral("X: "), this), "LabCoordX");
    LabCoordY = named(new QLabel(QStringLiteral("Y: "), this), "LabCoordY");
    edBG = named(new QLineEdit(this), "edBG");
    edBG->setReadOnly(true);
    btImgLoad = named(new QPushButton(QStringLiteral("Load"), this), "btImgLoad");
    BtnImgOpen = named(new QPushButton(QStringLiteral("Open Image"), this), "BtnImgOpen");
    btImgClear = named(new QPushButton(QStringLiteral("Clear"), this), "btImgClear");
    ckUserColor = named(new QCheckBox(QStringLiteral("User Color"), this), "ckUserColor");
    Shape1 = named(new QPushButton(this), "Shape1");
    Shape1->setFixedSize(24, 24);
    EdtTimeExib2 = named(new QLineEdit(QStringLiteral("3"), this), "EdtTimeExib2");
    CbImgEnviaTds = named(new QCheckBox(QStringLiteral("To send for all terminals"), this), "CbImgEnviaTds");
    BtnImgSend = named(new QPushButton(QStringLiteral("Send"), this), "BtnImgSend");
    BtnExport = named(new QPushButton(QStringLiteral("Save Image"), this), "BtnExport");
    BtnTransf320x240 = named(new QPushButton(QStringLiteral("Transform 320 x 240"), this), "BtnTransf320x240");
    BtnTrans128x64 = named(new QPushButton(QStringLiteral("Transform 128 x 64"), this), "BtnTrans128x64");
    BtnSaveComposition = named(new QPushButton(QStringLiteral("Save composition"), this), "BtnSaveComposition");
    BtnOpenComposition = named(new QPushButton(QStringLiteral("Open composition"), this), "BtnOpenComposition");

    // The text and picture controls share cells (the title labels at 0,1; MemoText and the picture
    // path row in row 1). showLayerSettings shows only one set at a time, so they never appear
    // together.
    auto *layer = new QGridLayout;
    layer->addWidget(ListBox3, 0, 0, 6, 1);
    layer->addWidget(LayerTitle, 0, 1);
    layer->addWidget(LayerImage, 0, 1);
    layer->addWidget(MemoText, 1, 1, 1, 3);
    layer->addWidget(BtnFont, 2, 1);
    layer->addWidget(ChkCent1, 2, 2);
    layer->addWidget(EditPathMP, 1, 1);
    layer->addWidget(BtnLoadMP, 1, 2);
    layer->addWidget(BtnClrMP, 1, 3);
    layer->addWidget(CBTransp, 2, 3);
    layer->addWidget(ChkENABLED, 3, 1);
    layer->addWidget(LabCoordX, 4, 1); // above their boxes, as captions
    layer->addWidget(LabCoordY, 4, 2);
    layer->addWidget(Edit1, 5, 1);
    layer->addWidget(Edit2, 5, 2);
    auto *background = new QHBoxLayout;
    for (QWidget *w : std::initializer_list<QWidget *>{new QLabel(QStringLiteral("BackGround Image "), this), edBG,
                                                       btImgLoad, BtnImgOpen, btImgClear, ckUserColor, Shape1})
        background->addWidget(w);
    auto *sending = new QHBoxLayout;
    for (QWidget *w :
         std::initializer_list<QWidget *>{EdtTimeExib2, CbImgEnviaTds, BtnImgSend, BtnExport, BtnTransf320x240,
                                          BtnTrans128x64, BtnSaveComposition, BtnOpenComposition})
        sending->addWidget(w);
    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    top->addWidget(Image1);
    top->addLayout(layer);
    layout->addLayout(top);
    layout->addLayout(background);
    layout->addLayout(sending);
    layout->addStretch();

    // currentRowChanged reports -1 when the list has no current row, and that case is skipped.
    connect(ListBox3, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            selectLayer(row);
    });
    connect(MemoText, &QPlainTextEdit::textChanged, this, [this] {
        // selectLayer clears m_isFilling while it refills the box, so its own setPlainText is not
        // written back into the layer. Picture layers are skipped as well.
        if (!isTextLayer() || !m_isFilling)
            return;
        QString text = MemoText->toPlainText();
        if (text.size() > Composition::kMaxText) {
            // Longer texts are refused, not cut silently: the box goes back to the layer's text.
            const QSignalBlocker blocker(MemoText);
            MemoText->setPlainText(textLayer().text);
            emit message(QStringLiteral("A layer holds at most %1 characters.").arg(Composition::kMaxText));
            return;
        }
        textLayer().text = text;
        // A centred text's X depends on its width, so the box shows the recomputed X after every
        // change.
        if (textLayer().centred) {
            const QSignalBlocker blocker(Edit1);
            Edit1->setText(QString::number(centredTextX(textLayer())));
        }
        // Uses the caches from the last split of the selected layer, so only that layer is redrawn
        // while typing.
        fastRedraw();
    });
    // textEdited fires only on the user's typing. The program's own setText calls on these boxes
    // do not feed back into the layer.
    connect(Edit1, &QLineEdit::textEdited, this, [this] { coordinateEdited(Edit1, true); });
    connect(Edit2, &QLineEdit::textEdited, this, [this] { coordinateEdited(Edit2, false); });
    connect(ChkENABLED, &QCheckBox::clicked, this, [this](bool isTicked) {
        // A picture layer stays disabled while it has no picture, even when the box is ticked.
        if (isTextLayer())
            textLayer().enabled = isTicked;
        else
            pictureLayer().enabled = isTicked && !pictureLayer().picture.isNull();
        repaint();
    });
    connect(CBTransp, &QCheckBox::clicked, this, [this](bool isTicked) {
        if (!isTextLayer())
            pictureLayer().transparent = isTicked;
        repaint();
    });
    // Edit1 is locked while centring is on, because X is then derived from the text width.
    // Unticking keeps the last centred X as the layer's position.
    connect(ChkCent1, &QCheckBox::clicked, this, [this](bool isTicked) {
        Edit1->setEnabled(!isTicked);
        if (!isTextLayer())
            return;
        textLayer().centred = isTicked;
        if (isTicked) {
            textLayer().x = centredTextX(textLayer());
            Edit1->setText(QString::number(textLayer().x));
        }
        repaint();
    });
    // The font dialog comes first, then the colour dialog. Cancelling the font dialog changes
    // nothing. Cancelling the colour dialog keeps the old colour but keeps the new font.
    connect(BtnFont, &QPushButton::clicked, this, [this] {
        if (!isTextLayer())
            return;
        QFont current(textLayer().font, textLayer().size);
        current.setBold(textLayer().bold);
        current.setItalic(textLayer().italic);
        bool isChosen = false;
        const QFont font = QFontDialog::getFont(&isChosen, current, this);
        if (!isChosen)
            return;
        textLayer().font = font.family();
        // pointSize() is -1 for a pixel-sized font, so the size is held at 1 or more.
        textLayer().size = qMax(1, font.pointSize());
        textLayer().bold = font.bold();
        textLayer().italic = font.italic();
        const QColor colour = QColorDialog::getColor(textLayer().colour, this);
        if (colour.isValid())
            textLayer().colour = colour;
        repaint();
    });
    // For a text layer, loadLayerPicture returns without changing anything.
    connect(BtnLoadMP, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, QString(), imagesPath(), pictureFilter());
        if (!path.isEmpty())
            loadLayerPicture(path);
    });
    connect(BtnClrMP, &QPushButton::clicked, this, [this] {
        if (isTextLayer())
            return;
        // Clearing drops the picture and its file name and disables the layer.
        pictureLayer().picture = QImage();
        pictureLayer().file.clear();
        pictureLayer().enabled = false;
        EditPathMP->clear();
        ChkENABLED->setChecked(false);
        repaint();
    });
    // Both buttons do the same thing: pick a picture and load it as the background.
    for (QPushButton *button : {btImgLoad, BtnImgOpen})
        connect(button, &QPushButton::clicked, this, [this] {
            const QString path = QFileDialog::getOpenFileName(this, QString(), imagesPath(), pictureFilter());
            if (!path.isEmpty())
                loadBackground(path);
        });
    connect(btImgClear, &QPushButton::clicked, this, &ComposerPage::clearComposer);
    connect(Shape1, &QPushButton::clicked, this, [this] {
        const QColor colour = QColorDialog::getColor(m_swatch, this);
        if (colour.isValid())
            setComposerColour(colour);
    });
    // Ticking applies the swatch colour. Unticking keeps the composition's current colour and only
    // re-splits.
    connect(ckUserColor, &QCheckBox::clicked, this, [this] { applyColour(); });
    connect(BtnImgSend, &QPushButton::clicked, this, &ComposerPage::send);
    // Returns an empty path on cancel. saveImage then returns false, but the transforms below
    // still run on the picture in memory.
    auto savePath = [this] {
        return QFileDialog::getSaveFileName(this, QString(), QString(), QStringLiteral("Bitmap (*.bmp)"));
    };
    connect(BtnExport, &QPushButton::clicked, this, [this, savePath] { saveImage(savePath()); });
    connect(BtnTrans128x64, &QPushButton::clicked, this, [this, savePath] { transform128x64(savePath()); });
    connect(BtnTransf320x240, &QPushButton::clicked, this, [this, savePath] { transform320x240(savePath()); });
    connect(BtnSaveComposition, &QPushButton::clicked, this, [this] {
        const QString name = QInputDialog::getText(this, QStringLiteral("Save composition"), QStringLiteral("Name"));
        if (!name.isEmpty())
            saveComposition(name);
    });
    connect(BtnOpenComposition, &QPushButton::clicked, this, [this] {
        const QString name = QInputDialog::getText(this, QStringLiteral("Open composition"), QStringLiteral("Name"));
        if (!name.isEmpty())
            openComposition(name);
    });

    // selectLayer is called directly so the layer controls and caches are set up whether or not
    // setCurrentRow reported a change.
    Shape1->setStyleSheet(QStringLiteral("background: %1").arg(m_swatch.name()));
    ckUserColor->setChecked(true);
    ListBox3->setCurrentRow(0);
    selectLayer(0);
}

// Valid only while m_selected names a text layer. List rows map straight to layer indexes.
Composition::TextLayer &ComposerPage::textLayer() { return m_composition.texts[static_cast<size_t>(m_selected)]; }

// Picture layers follow the text layers. For example, row 4 ("Image 1") maps to pictures[4 -
// Composition::kLayers].
Composition::PictureLayer &ComposerPage::pictureLayer()
{
    return m_composition.pictures[static_cast<size_t>(m_selected - Composition::kLayers)];
}

QPoint ComposerPage::layerPosition() const
{
    if (m_selected < Composition::kLayers) {
        const auto &layer = m_composition.texts[static_cast<size_t>(m_selected)];
        return {layer.x, layer.y};
    }
    const auto &layer = m_composition.pictures[static_cast<size_t>(m_selected - Composition::kLayers)];
    return {layer.x, layer.y};
}

void ComposerPage::setLayerPosition(QPoint position)
{
    if (isTextLayer()) {
        textLayer().x = position.x();
        textLayer().y = position.y();
    } else {
        pictureLayer().x = position.x();
        pictureLayer().y = position.y();
    }
}

void ComposerPage::splitRender()
{
    // Rebuilds the caches around the selected layer with the free function of the same name, then
    // does a full render.
    m_caches = ::splitRender(m_composition, m_selected);
    repaint();
}

void ComposerPage::repaint()
{
    // While a transformed picture exists, it is shown instead of the rendering, so layer edits
    // stay hidden until clearComposer or openComposition drops it.
    m_shown = m_transformed.isNull() ? ::render(m_composition) : m_transformed;
    Image1->update();
}

void ComposerPage::fastRedraw()
{
    // Nothing is redrawn while a transformed picture is shown. The caches must come from a split
    // of the current layer, which selectLayer and splitRender provide.
    if (!m_transformed.isNull())
        return;
    m_shown = ::fastRedraw(m_caches, m_composition);
    Image1->update();
}

void ComposerPage::selectLayer(int index)
{
    // Indexes outside the layer list are ignored.
    if (index < 0 || index >= kCompositionLayerCount)
        return;
    m_selected = index;
    // m_isFilling stays false while the controls are refilled, so the text and coordinate handlers
    // ignore those programmatic changes. The list is synced with its signals blocked, so this call
    // does not run twice.
    m_isFilling = false;
    if (ListBox3->currentRow() != index) {
        const QSignalBlocker blocker(ListBox3);
        ListBox3->setCurrentRow(index);
    }
    m_caches = ::splitRender(m_composition, m_selected);
    showLayerSettings();
    repaint();
    m_isFilling = true;
}

void ComposerPage::showLayerSettings()
{
    const bool isText = isTextLayer();
    // Shows only the current kind of layer's controls, which share grid cells.
    for (QWidget *w : std::initializer_list<QWidget *>{LayerImage, EditPathMP, BtnLoadMP, BtnClrMP, CBTransp})
        w->setVisible(!isText);
    for (QWidget *w : std::initializer_list<QWidget *>{LayerTitle, MemoText, BtnFont, ChkCent1})
        w->setVisible(isText);
    const QPoint position = layerPosition();
    Edit1->setText(QString::number(position.x()));
    Edit2->setText(QString::number(position.y()));
    if (isText) {
        MemoText->setPlainText(textLayer().text);
        ChkENABLED->setChecked(textLayer().enabled);
        ChkCent1->setChecked(textLayer().centred);
        Edit1->setEnabled(!textLayer().centred);
        // For centred text, the box shows the computed centre instead of the stored x.
        if (textLayer().centred)
            Edit1->setText(QString::number(centredTextX(textLayer())));
    } else {
        EditPathMP->setText(pictureLayer().file);
        ChkENABLED->setChecked(pictureLayer().enabled);
        // Pictures have no centring, so that box is unticked and X stays editable.
        ChkCent1->setChecked(false);
        CBTransp->setChecked(pictureLayer().transparent);
        Edit1->setEnabled(true);
    }
}

void ComposerPage::coordinateEdited(QLineEdit *box, bool isX)
{
    // Edits are ignored during a drag and while the controls are being refilled.
    if (m_isDragging || !m_isFilling)
        return;
    const QString text = box->text();
    int value = 0;
    // An empty box means 0. A lone "-" is still being typed and changes nothing; "-12" sets -12.
    if (!text.isEmpty()) {
        if (text == QLatin1String("-"))
            return; // still typing
        bool isNumber = false;
        value = text.toInt(&isNumber);
        if (!isNumber) {
            // The layer keeps its last value.
            emit message(QStringLiteral("Inválid Dimension"));
            box->setFocus();
            return;
        }
    }
    QPoint position = layerPosition();
    (isX ? position.rx() : position.ry()) = value;
    setLayerPosition(position);
    fastRedraw();
}

void ComposerPage::mousePressed(QPoint at)
{
    // A drag starts only while the Enabled box is ticked and no transformed picture is shown.
    if (!ChkENABLED->isChecked() || !m_transformed.isNull())
        return;
    m_isDragging = true;
    m_last = at;
}

void ComposerPage::mouseMoved(QPoint at)
{
    LabCoordX->setText(QStringLiteral("X: %1").arg(at.x()));
    LabCoordY->setText(QStringLiteral("Y: %1").arg(at.y()));
    if (!m_isDragging)
        return;
    // The mouse delta is added to the layer. For example, a layer at (10,20), pressed at (50,50)
    // and moved to (53,48), goes to (13,18).
    const QPoint position = layerPosition() + (at - m_last);
    setLayerPosition(position);
    // A centred text layer's X box keeps showing its centred value.
    if (!(isTextLayer() && textLayer().centred))
        Edit1->setText(QString::number(position.x()));
    Edit2->setText(QString::number(position.y()));
    m_last = at;
    fastRedraw();
}

void ComposerPage::mouseReleased()
{
    if (!m_isDragging)
        return;
    // Moves used the fast redraw; a full render is done once the drag ends.
    m_isDragging = false;
    repaint();
}

QString ComposerPage::imagesPath() const { return m_engine.screenImages().images().path(); }

// Accepts only a file directly in the images folder, comparing canonical paths so different
// spellings of the same folder match. For example, "<images>/logo.png" gives "logo.png", while a
// file in a subfolder or elsewhere gives an empty name and a message.
QString ComposerPage::imagesName(const QString &path)
{
    const QFileInfo file(path);
    if (QFileInfo(file.absolutePath()).canonicalFilePath() != QFileInfo(imagesPath()).canonicalFilePath()
        || !ImagesFolder::isBareName(file.fileName())) {
        emit message(QStringLiteral("Pictures of a composition come from the folder %1.").arg(imagesPath()));
        return QString();
    }
    return file.fileName();
}

void ComposerPage::loadBackground(const QString &path)
{
    const QString name = imagesName(path);
    if (name.isEmpty())
        return;
    const QImage picture = QImageReader(path).read();
    // An unreadable or empty picture leaves the background as it was, with no message.
    if (picture.isNull() || picture.width() == 0 || picture.height() == 0)
        return; // the background stays as it was
    m_composition.background = name;
    m_composition.backgroundPicture = picture.convertToFormat(QImage::Format_RGB32);
    edBG->setText(path);
    // User colour is unticked so applyColour does not repaint the background with the swatch; it
    // then re-splits the rendering.
    ckUserColor->setChecked(false);
    applyColour();
}

void ComposerPage::loadLayerPicture(const QString &path)
{
    if (isTextLayer())
        return;
    const QString name = imagesName(path);
    if (name.isEmpty())
        return;
    // The file name is stored even when reading fails. The layer is then left disabled without a
    // picture, and the operator is told.
    const QImage picture = QImageReader(path).read();
    pictureLayer().file = name;
    EditPathMP->setText(name);
    if (picture.isNull()) {
        pictureLayer().picture = QImage();
        pictureLayer().enabled = false;
        emit message(m_engine.language().message(LanguageTable::MessageSlot::notmeet) + path);
        ChkENABLED->setChecked(false);
        repaint();
        return;
    }
    pictureLayer().picture = picture.convertToFormat(QImage::Format_RGB32);
    pictureLayer().enabled = true;
    ChkENABLED->setChecked(true);
    repaint();
}

void ComposerPage::setComposerColour(const QColor &colour)
{
    // The new swatch reaches the composition only while User Color is ticked.
    m_swatch = colour;
    Shape1->setStyleSheet(QStringLiteral("background: %1").arg(colour.name()));
    applyColour();
}

// A colour change alters every cache, so the caches are split again and not just redrawn.
void ComposerPage::applyColour()
{
    if (ckUserColor->isChecked())
        m_composition.colour = m_swatch;
    splitRender();
}

void ComposerPage::clearComposer()
{
    // Drops the background and any transform, and re-ticks User Color so the swatch is applied.
    // Layer texts and pictures stay.
    m_composition.background.clear();
    m_composition.backgroundPicture = QImage();
    m_transformed = QImage();
    edBG->clear();
    ckUserColor->setChecked(true);
    ChkENABLED->setChecked(true);
    if (isTextLayer())
        textLayer().enabled = true;
    else
        pictureLayer().enabled = !pictureLayer().picture.isNull();
    applyColour();
}

void ComposerPage::send()
{
    const TerminalList::Selection selection = m_engine.terminalList().selection();
    JobTerminal terminal;
    // A KS740 terminal id is preferred over a driver terminal. Both need an id above 0. A terminal
    // is required even when sending to all.
    if (selection.SelectedTermId > 0)
        terminal = JobTerminal{JobTerminal::Library::Ks740, selection.SelectedTermId};
    else if (selection.SelectedDriverTerm > 0)
        terminal = JobTerminal{JobTerminal::Library::Driver, selection.SelectedDriverTerm};
    else {
        emit message(m_engine.language().message(LanguageTable::MessageSlot::chooseterminal));
        return;
    }
    // KS740 terminals read the time box by the text rule, driver terminals by the picture rule.
    const auto rule = terminal.library == JobTerminal::Library::Ks740 ? DisplayTimeBox::Send::Text
                                                                      : DisplayTimeBox::Send::Picture;
    const DisplayTimeBox::Reading time = DisplayTimeBox::read(EdtTimeExib2->text(), rule);
    // The box takes the normalised text. A negative value in seconds marks an invalid entry, and
    // nothing is sent.
    EdtTimeExib2->setText(time.boxText);
    if (time.seconds < 0) {
        emit message(QStringLiteral("\"%1\" is not a display time in seconds (0 to 65535)").arg(time.boxText));
        return;
    }
    // The time is set on a copy, so the page's composition keeps the seconds it had.
    Composition sent = m_composition;
    sent.seconds = time.seconds;
    ComposerActions &actions = m_engine.composerActions();
    const auto submission = CbImgEnviaTds->isChecked() ? actions.sendCompositionToAll(sent)
                                                       : actions.sendComposition(terminal, sent);
    // A job number of 0 or less means the submission was refused.
    if (submission.job <= 0) {
        emit message(submission.error);
        return;
    }
    m_lastJob = submission.job;
    auto *dialog = new JobDialog(m_engine.jobs(), submission.job, QStringLiteral("Image"), this);
    // The dialog is modeless and deletes itself when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    // The next composition starts on the plain colour with the same layers.
    m_engine.composerBackground().clear();
    clearComposer();
}

bool ComposerPage::saveImage(const QString &path)
{
    if (path.isEmpty())
        return false;
    QString target = path;
    // Forces a .bmp name. For example, "/tmp/a.png" becomes "/tmp/a.bmp", and "a.b.png" becomes
    // "a.b.bmp".
    if (!target.endsWith(QLatin1String(".bmp"), Qt::CaseInsensitive))
        target = QFileInfo(target).dir().filePath(QFileInfo(target).completeBaseName() + QStringLiteral(".bmp"));
    // The reduction a KV740 gets: the saved file is what its screen shows.
    const QImage picture = m_engine.ks740().reduceImage(m_transformed.isNull() ? ::render(m_composition)
                                                                               : m_transformed,
                                                        QSize(Composition::kWidth, Composition::kHeight));
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any old file in place.
    QSaveFile file(target);
    if (picture.isNull() || !(file.open(QIODevice::WriteOnly) && picture.save(&file, "BMP") && file.commit())) {
        emit message(QStringLiteral("cannot write %1").arg(target));
        return false;
    }
    return true;
}

void ComposerPage::transform128x64(const QString &path)
{
    // The transform works on the picture in memory, whether the save happened or not.
    saveImage(path);
    // Builds on the existing transform when there is one, so transforms can be chained.
    const QImage picture = m_transformed.isNull() ? ::render(m_composition) : m_transformed;
    m_transformed = InstantImage::fromPicture(picture).convertToFormat(QImage::Format_RGB32);
    // Unticking Enabled blocks dragging along with the transform check in mousePressed.
    ChkENABLED->setChecked(false);
    repaint();
}

void ComposerPage::transform320x240(const QString &path)
{
    const bool isSaved = saveImage(path);
    const QImage picture = m_transformed.isNull() ? ::render(m_composition) : m_transformed;
    QImage refitted(Composition::kWidth, Composition::kHeight, QImage::Format_RGB32);
    refitted.fill(Qt::white);
    // drawImage into the full rect scales the picture to the composition size. The white fill
    // shows through any transparent pixels.
    QPainter(&refitted).drawImage(refitted.rect(), picture);
    m_transformed = refitted;
    ChkENABLED->setChecked(false);
    // The window title takes the path only when the save succeeded.
    if (isSaved && window())
        window()->setWindowTitle(path);
    repaint();
}

bool ComposerPage::saveComposition(const QString &name)
{
    if (!isCompositionName(name)) {
        emit message(QStringLiteral("\"%1\": a name of letters, digits, blanks, \"-\" and \"_\" is expected")
                         .arg(name.left(80)));
        return false;
    }
    const QString folder = QDir(m_engine.dataDir()).filePath(QLatin1String(kFolderName));
    // The compositions folder under the data directory is created on first save, and each
    // composition is stored as <name>.json.
    QDir().mkpath(folder);
    QSaveFile file(QDir(folder).filePath(name + QStringLiteral(".json")));
    // A negative write count or a failed commit counts as failure; the old file, if any, stays.
    if (!(file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(m_composition.toJson()).toJson()) >= 0
          && file.commit())) {
        emit message(QStringLiteral("cannot write %1").arg(file.fileName()));
        return false;
    }
    return true;
}

bool ComposerPage::openComposition(const QString &name)
{
    if (!isCompositionName(name)) {
        emit message(QStringLiteral("\"%1\": a name of letters, digits, blanks, \"-\" and \"_\" is expected")
                         .arg(name.left(80)));
        return false;
    }
    QFile file(
        QDir(QDir(m_engine.dataDir()).filePath(QLatin1String(kFolderName))).filePath(name + QStringLiteral(".json")));
    if (!file.open(QIODevice::ReadOnly)) {
        emit message(m_engine.language().message(LanguageTable::MessageSlot::notmeet) + file.fileName());
        return false;
    }
    Composition opened;
    QString field, error;
    // Reads at most kMaxCompositionBytes. The document must be an object, parse as a composition
    // and have all its pictures loadable; otherwise the current composition stays untouched.
    const QJsonDocument document = QJsonDocument::fromJson(file.read(kMaxCompositionBytes));
    if (!document.isObject() || !Composition::fromJson(document.object(), &opened, &field, &error)
        || !opened.loadPictures(m_engine.screenImages().images(), &field, &error)) {
        emit message(QStringLiteral("%1: %2 %3").arg(file.fileName(), field, error));
        return false;
    }
    m_composition = opened;
    // A successful open drops any transform and takes the swatch and display time from the file.
    m_transformed = QImage();
    m_swatch = opened.colour;
    Shape1->setStyleSheet(QStringLiteral("background: %1").arg(m_swatch.name()));
    ckUserColor->setChecked(true);
    edBG->setText(opened.background.isEmpty() ? QString()
                                              : m_engine.screenImages().images().filePath(opened.background));
    EdtTimeExib2->setText(QString::number(opened.seconds));
    // Re-selecting the same layer index refreshes its controls and rebuilds the caches for the new
    // composition.
    selectLayer(m_selected);
    return true;
}

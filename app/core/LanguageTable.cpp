/*
 * Holds the built-in English texts of the message table and of the window captions, and reads a
 * language ini file over them. The message rows become MessageKey entries and the caption rows
 * become CaptionKey entries, each built once on first use and shared by every LanguageTable.
 * LoadMessages copies the file's message texts into a fixed array of slots. ApplyLanguage keeps
 * the whole parsed file, and captionFor and caption look keys up in it when asked. Both loaders
 * pass through readFile, which reports a missing, unreadable or binary file, while lookups still
 * fall back to the English defaults.
 */
#include "core/LanguageTable.h"

#include <QHash>

namespace {

using Slot = LanguageTable::MessageSlot;

// Decodes the literal as UTF-8, so rows with non-ASCII text such as "KV760 Mídia" or the key
// "PosXPreço" become the intended QString characters.
QString s(const char *utf8) { return QString::fromUtf8(utf8); }

// Builds the message rows in a fixed order. Each row gives the slot it fills, the ini section and
// key it is read from, and the English text used when the file or the key is missing.
std::vector<LanguageTable::MessageKey> buildMessageKeys()
{
    // Section names shared by the rows below. Most messages live in ALERT, hover hints and
    // terminal selection labels in MOUSE, and two rows in DEFAULT.
    const QString alert = QStringLiteral("ALERT");
    const QString mouse = QStringLiteral("MOUSE");
    const QString byDefault = QStringLiteral("DEFAULT");
    // Slots not named here are never written and keep an empty text. CampoRun reads the key
    // "Campo" just as Slot::Campo does, so one file value fills both slots while their English
    // fallbacks differ. NotProd and Found read DEFAULT keys that kCaptionRows also reads, so one
    // file value serves both the message and the caption.
    return {
        {Slot::chooseterminal, alert, s("chooseterminal"), s("Choose a Terminal.")},
        {Slot::chooseaterminal, alert, s("chooseaterminal"), s("Choose a Terminal.")},
        {Slot::serverstarfail, alert, s("serverstarfail"), s("Fail starting server.")},
        {Slot::serverstartok, alert, s("serverstartok"), s("Server started successfully.")},
        {Slot::noimg, alert, s("noimg"), s("No image to be sent.")},
        {Slot::atualizaok, alert, s("atualizaok"), s("Carried through update.")},
        {Slot::arqexistente, alert, s("arqexistente"), s("Existing archive .")},
        {Slot::valorcod, alert, s("valorcod"), s("It first inserts the value of the code.")},
        {Slot::nullvar, alert, s("nullvar"), s("It does not exist given in the register\nis not possivel to save .")},
        {Slot::preenchecor, alert, s("preenchecor"), s("It fills the fields correctly to effect the sending.")},
        {Slot::bdatualiza, alert, s("bdatualiza"), s("Data base brought up to date successfully .")},
        {Slot::acao, alert, s("acao"),
         s("The action cannot be carried through.\n"
           "It configures the Data base in the bay Database Configuration.")},
        {Slot::acaoprod, alert, s("acaoprod"),
         s("The action cannot be carried through.\n"
           "It configures the Data base in the bay Database Product.")},
        {Slot::exportexcel, alert, s("exportexcel"),
         s("The process of exportation of archives can take some minutes to be concluded.")},
        {Slot::press, alert, s("press"), s("Key Press -")},
        {Slot::initexcel, alert, s("initexcel"), s("Start Excel.")},
        {Slot::transferror, alert, s("transferror"), s("An error of transference occurred.")},
        {Slot::confdel, alert, s("confdel"), s("It is certain of that it desires to exclude this register?")},
        {Slot::nocasd, alert, s("nocasd"), s("NOT REGISTERED")},
        {Slot::NotProd, byDefault, s("NotProd"), s("NOT REGISTERED")},
        {Slot::Found, byDefault, s("Found"), s("NOT REGISTERED")},
        {Slot::notmeet, alert, s("notmeet"), s("Archive not found :")},
        {Slot::notcard, alert, s("notcard"), s("CARD NOT REGISTERED")},
        {Slot::aliasnotfound, alert, s("aliasnotfound"), s("not found, configures the ODBC before")},
        {Slot::incorreto, alert, s("incorreto"), s("Incorrect user or password")},
        {Slot::FAILBD, alert, s("FAILBD"), s("FAIL IN CONNECTION OF THE DATA BASE")},
        {Slot::FAILA1, alert, s("FAILA1"), s("Fail in connection")},
        {Slot::FAILB1, alert, s("FAILB1"), s("of the data base")},
        {Slot::nottabletxt, alert, s("nottabletxt"),
         s("Uses the archive in txt or configures a table of your database.")},
        {Slot::nottable, alert, s("nottable"), s("Table not Configured.")},
        {Slot::fieldsql, alert, s("fieldsql"),
         s("To generate the command in SQL, it is necessary to the completion of the fields of the "
           "Product Code, Description and Price.")},
        {Slot::AtualAlias, mouse, s("AtualAlias"), s("Update Alias")},
        {Slot::ChooseAlias, mouse, s("ChooseAlias"), s("Choose the Alias ")},
        {Slot::ListTabela, mouse, s("ListTabela"), s("Choose the Schedule of Products")},
        {Slot::IdentCampo, mouse, s("IdentCampo"), s("identifier of the field, usually Code of Bars")},
        {Slot::Campo, mouse, s("Campo"), s(" Field Table that will be used")},
        {Slot::GeraSelect, mouse, s("GeraSelect"), s("Create a Select for use of the table")},
        {Slot::CampoRun, mouse, s("Campo"), s("Validate Select")},
        {Slot::Orvalo, mouse, s("Orvalo"), s("Orvalo/710 - Selected")},
        {Slot::KV740, mouse, s("KV740"), s("KV740 - Selected")},
        {Slot::KV760, mouse, s("KV760"), s("KV760 - Selected")},
        {Slot::KV760M, mouse, s("KV760M"), s("KV760 Mídia - Selected")},
        {Slot::KV750, mouse, s("KV750"), s("KV750 - Selected")},
        {Slot::NSelect, mouse, s("NSelect"), s("None Selected Terminal")},
        {Slot::selectcampo, alert, s("selectcampo"), s("Select a field of the table")},
        {Slot::preencheid, alert, s("preencheid"), s("Fill in the field regarding the ID")},
        {Slot::selectid, alert, s("selectid"), s("The ID does not match the selected table ")},
        {Slot::confalias, alert, s("confalias"), s("Set up Alias")},
        {Slot::empty, alert, s("empty"), s("Select empty")},
        {Slot::filesize, alert, s("filesize"),
         s("File size is over than 28mb.Change your DataBase for Access or customized")},
    };
}

// One caption row as plain C strings, which lets the whole table stay constexpr. buildCaptionKeys
// turns each row into a CaptionKey of QStrings.
struct CaptionRow
{
    const char *section;
    const char *key;
    const char *englishDefault;
    // Names like "frmPassword.BtnCancel" point to a control of another window, and "sgProd:3"
    // points to column 3 of a grid or item 3 of a combo box. A key with several controls sets the
    // same text on each of them.
    const char *controls; // blank-separated
};

// Grid titles, captions and combo items, section by section.
constexpr CaptionRow kCaptionRows[] = {
    // DEFAULT
    {"DEFAULT", "pdrRecv", "Receive", "btPreRec BtnReceiveAlias BtnReceiveAliasProd"},
    {"DEFAULT", "pdrSend", "Send",
     "btSend760M btSend750 btSend740 btPreSend btMsgSend740 btMsgSend btMsgImgSend BtnImgSend "
     "BtnOtherTimeSend btSendConf btSendConfProd btSendMedia"},
    {"DEFAULT", "pdrLoad", "Load", "btImgLoad BtnLoadMP"},
    {"DEFAULT", "pdrAdd", "Add", "btAdd"},
    {"DEFAULT", "pdrDel", "Delete", "btDel btDeletarLocalMedia btDeleteMedia"},
    {"DEFAULT", "pdrSave", "Save", "btSave btMsgSave btSaveMedia frmConfPassword.BtnSavePass"},
    {"DEFAULT", "pdrFont", "Font", "btMsgFont BtnFont"},
    {"DEFAULT", "pdrClear", "Clear", "btLogCls btMsgCls btImgClear BtnClrMP"},
    {"DEFAULT", "pdrChoose", "Choose Image", "btLoad btFontChoose"},
    {"DEFAULT", "pdrEnable", "Enable", "ChkENABLED BtnOtherCardHa BtnOtherTecHab frmConfPassword.BtnHab"},
    {"DEFAULT", "pdrDisable", "Disable", "BtnOtherCardDe BtnOtherTecDes frmConfPassword.BtnDes"},
    {"DEFAULT", "pdrCancel", "Cancel", "frmPassword.BtnCancel"},
    {"DEFAULT", "pdrPassword", "Password",
     "Password1 frmConfPassword frmPassword lbPassword lbPasswordProd frmPassword.lbPasswordRel "
     "frmConfPassword.lbPasswordSis"},
    {"DEFAULT", "pdrUser", "User", "frmPassword.lbUserRel frmConfPassword.lbUserSis"},
    {"DEFAULT", "pdrClose", "Close", "btClose"},
    {"DEFAULT", "pdrMinimize", "Minimize", "Close1"},
    {"DEFAULT", "pdrTimeExib", "Time Exib", "lbMsgTimeExib"},
    {"DEFAULT", "config", "Configuration", "gbDf740"},
    {"DEFAULT", "ckNotDesc", " Not to show Description", "ckNotDesc"},
    {"DEFAULT", "ckNotPrice", "Not to show Price", "ckNotPrice"},
    {"DEFAULT", "ckNotBG", "Deep Transparent", "ckNotBG"},
    {"DEFAULT", "ckNotAdv740", "Not to show Image Advertisement", "ckNotAdv740"},
    {"DEFAULT", "ckConfImag", "To use Image 1 for Consultation", "ckDfConfImg"},
    {"DEFAULT", "ckAdv750", "To show Image Advertisement", "ckAdv750"},
    {"DEFAULT", "lbDfTpExib", "Time of Exhibition", "lbDfTpExib"},
    {"DEFAULT", "CadProd", "Cadastre of Products", "gbDfProd"},
    {"DEFAULT", "PosXProd", "Position X of the Product", "lbPosXProd"},
    {"DEFAULT", "PosYProd", "Position Y of the Product", "lbPosYProd"},
    {"DEFAULT", "PosXPreço", "Position X of the Price", "lbPosXPreco"},
    {"DEFAULT", "PosYPreço", "Position Y of the Price", "lbPosYPreco"},
    {"DEFAULT", "CorProd", "Color of the Product", "lbCorProd"},
    {"DEFAULT", "CorPreço", " Color of the Price", "lbCorPreco"},
    {"DEFAULT", "CorBD", "Color of Deep", "lbCorBG"},
    {"DEFAULT", "PreImg", "pre-Image", "lbPreImg"},
    {"DEFAULT", "ckFormat", "To activate Default Formatting ", "ckDfFormat"},
    {"DEFAULT", "ImagPadrao", "Default Image ", "GroupBox1"},
    {"DEFAULT", "Consulta740", "Consultation", "lbDfImg740"},
    {"DEFAULT", "ADV740", "Advertisement", "lbDfAdv740"},
    {"DEFAULT", "NotProd", "Product not", "lbDfFail7401 lbDfFail7501"},
    {"DEFAULT", "Found", "Found", "lbDf7402 lbDfFail7502"},
    {"DEFAULT", "ADV750", "Advertisement", "lbDfAdv750"},
    {"DEFAULT", "btGravar", "Record", "btGravar"},
    {"DEFAULT", "btreceived", "Received", "ColorButton1"},
    {"DEFAULT", "ListConec", "List of conected terminal :", "lbListConec"},
    {"DEFAULT", "NomeLista", "List by name", "ckNameList"},
    {"DEFAULT", "BtnAtLista", "To bring up to date list", "btUpDateTerm"},
    {"DEFAULT", "pdrFile", "File", "sgAdv740:0 sgAdv750:0"},
    {"DEFAULT", "pdrPause", "Pause", "sgAdv740:1 sgAdv750:1"},
    // PRODUCT
    {"PRODUCT", "Product", "Products", "btOpProd Product1 sgProd:1"},
    {"PRODUCT", "Currency", "Currency", "lbCurrency"},
    {"PRODUCT", "CenterText", "Central Text", "ckCenterText"},
    {"PRODUCT", "BarCode", "Bar Code", "sgProd:0"},
    {"PRODUCT", "Price", "Price", "sgProd:2"},
    {"PRODUCT", "PosX", "Pos X Prod", "sgProd:3"},
    {"PRODUCT", "ProdY", "Pos Y Prod", "sgProd:4"},
    {"PRODUCT", "Color", "Color Prod", "sgProd:5"},
    {"PRODUCT", "PosXPrice", "Pos X Price", "sgProd:6"},
    {"PRODUCT", "PosYPrice", "Pos Y Price", "sgProd:7"},
    {"PRODUCT", "PriceColor", "Price Color", "sgProd:8"},
    {"PRODUCT", "BackGround", "BackGround", "sgProd:9"},
    // IMAGE (sgProd columns 11 and 12 add "1" and "2")
    {"IMAGE", "Image", "Image", "lbImgProd btOpImg Image3 sgProd:11 sgProd:12 sgCard:4 sgPre:1"},
    {"IMAGE", "BackGround", "BackGround Image", "lbBackGround"},
    // ADVERTISIMENT
    {"ADVERTISIMENT", "Advertisiment", "Advertisement", "btOpAdv Advertisement1"},
    // PREIMG
    {"PREIMG", "PreImage", "Pre-Image", "btOpPre PreImage1 sgProd:10 sgCard:3"},
    {"PREIMG", "ImgNum", "Pos Image", "sgPre:0"},
    // CARD
    {"CARD", "Card", "Card", "btOpCard Card1"},
    {"CARD", "Code", "Card Code", "sgCard:0"},
    {"CARD", "Name", "Name", "sgCard:1"},
    {"CARD", "Bonus", "Bonus", "sgCard:2"},
    // MENSEGER (line and SendLine add " 1" and " 2")
    {"MENSEGER", "Menseger", "Menseger", "btOpMsg Mesenger1"},
    {"MENSEGER", "InstantText", "Instant Text", "gbInstantText"},
    {"MENSEGER", "InstantImg", "Instant Image", "gbInstantImg"},
    {"MENSEGER", "line", "Line", "lbLine1 lbLine2"},
    {"MENSEGER", "SendLine", "Send Line", "btSendLine1 btSendLine2"},
    {"MENSEGER", "DbLoad", "Double click for to choose a image:", "lbDbLoad"},
    {"MENSEGER", "SendAll", "To send for all terminals", "ckMsgSendAll"},
    {"MENSEGER", "UpDateSoft", "Update Soft", "btMsgUpDate btMsgUpDate740"},
    {"MENSEGER", "RestartSoft", "Retart Soft", "btMsgRestart btMsgRestart740"},
    {"MENSEGER", "CheckLive", "Check live", "btCheckLive"},
    // IMAGES
    {"IMAGES", "BtnImgOpen", "Open Image", "BtnImgOpen"},
    {"IMAGES", "BtnExportBMP", "Save Image", "BtnExport"},
    {"IMAGES", "CkbUseColor", "Use Color", "ckUserColor"},
    {"IMAGES", "CkbTranp", "Transparent", "CBTransp"},
    {"IMAGES", "CkbCenter", "Centered 2 Screem", "ChkCent1"},
    {"IMAGES", "Btn128", "Transform 128x64", "BtnTrans128x64"},
    {"IMAGES", "Btn320", "Transform 320x240", "BtnTransf320x240"},
    {"IMAGES", "CbImg", "To send for all terminals", "CbImgEnviaTds"},
    {"IMAGES", "Title", "Text :", "LayerTitle"},
    {"IMAGES", "TitleImg", "Image :", "LayerImage"},
    {"IMAGES", "Selection", "Selection Text", "Label26"},
    {"IMAGES", "SaveComposition", "Save composition", "BtnSaveComposition"},
    {"IMAGES", "OpenComposition", "Open composition", "BtnOpenComposition"},
    // MENU
    {"MENU", "geral1", "KV740 Extra", "General2"},
    {"MENU", "modulo", "Module", "Menu1"},
    {"MENU", "geral", "KV740 Extra", "btOpGen"},
    {"MENU", "geral", "General", "General1"},
    {"MENU", "padrao", "Default", "btOpDef Default1"},
    {"MENU", "language", "Language", "Language1"},
    {"MENU", "language1", "Portuguese", "Portuguese1"},
    {"MENU", "language2", "English", "English1"},
    {"MENU", "language3", "Spanish", "Spanish1"},
    {"MENU", "relatory", "Relatory", "Relatory1"},
    {"MENU", "print", "Print", "Print1"},
    {"MENU", "view", "View", "View1"},
    {"MENU", "exportexcel", "Export to Excel", "ExporttoExcel1 ExporttoExcel3"},
    {"MENU", "exporttohtml", "Export to HTML", "ExporttoExcel2 Expor1"},
    {"MENU", "Configmenu", "Configuration", "Utilitarios1"},
    {"MENU", "printprod", "Print", "Print2"},
    {"MENU", "viewprod", "View", "View2"},
    {"MENU", "Configur", "To config", "Toconfig2"},
    {"MENU", "ODBC", "ODBC Configuration", "ConfiguraoparaODBC1"},
    {"MENU", "ConfigBD", "Database Configuration", "ConfigurationVarnel1"},
    {"MENU", "ConfPerson", "Personalizes configuration", "frmCadBDOp"},
    {"MENU", "SearchProd", "Searched Product", "SearchedProduct1"},
    {"MENU", "ClearReport", "Clear Report", "ClearReport1"},
    {"MENU", "ConfTerm", "Configuration of terminal", "Configurationofterminal2"},
    // CONFIG
    {"CONFIG", "BtnRecCfg", "Receive", "btConfWIFIRecv"},
    {"CONFIG", "BtnSendCfg", "Send", "btConfWIFISend"},
    {"CONFIG", "lblServerIP", "Server IP", "lbIPServer"},
    {"CONFIG", "lblTermName", "Terminal Name", "lbTerminalName"},
    {"CONFIG", "lblTermIP", "Terminal IP", "lbIPTerminal"},
    {"CONFIG", "lblMask", "Net Mask", "lbNetMask"},
    {"CONFIG", "lbInterface", "Interface", "lbInterface"},
    {"CONFIG", "lblGateWay", "GateWay", "lbGateWay"},
    {"CONFIG", "lblLogin", "Login", "lbFtpLogin"},
    {"CONFIG", "PassWord", "Key", "lbFtpSenha lbSenha"},
    {"CONFIG", "lbCanal", "Channel", "lbCanal"},
    {"CONFIG", "lbModo", "Mode", "lbModo"},
    {"CONFIG", "lbCriptografia", "Encryption", "lbCripto"},
    {"CONFIG", "rbDHCPAtivo", "Enabled", "rbDHCPAtivo"},
    {"CONFIG", "rbDHCPInativo", "disabled", "rbDHCPInativo"},
    {"CONFIG", "text1", "Text 1", "lbTexto1"},
    {"CONFIG", "text2", "Text 2", "lbTexto2"},
    {"CONFIG", "text3", "Text 3", "lbTexto3"},
    {"CONFIG", "text4", "Text 4", "lbTexto4"},
    {"CONFIG", "GBCard", "Card", "GroupBox9"},
    {"CONFIG", "GBTec", "Key", "GroupBox8"},
    {"CONFIG", "lbltimeConf", "Time Exib", "GroupBox6"},
    // BDCONFIG
    {"BDCONFIG", "BtnAtual", "Alias list Update", "btUpDateAlias btUpDateAliasProd"},
    {"BDCONFIG", "Groupbox7", "Insert the table name", "GroupBox7"},
    {"BDCONFIG", "LblADV", "Advertisement", "ckHabAdv"},
    {"BDCONFIG", "LblCard", "Card", "ckHabCard"},
    {"BDCONFIG", "LblPre", "Pre-Image", "ckHabPre"},
    {"BDCONFIG", "LblPress", "Insert the table name", "lbTableList lbTableListProd"},
    {"BDCONFIG", "LblProd", "Product", "Label39"},
    {"BDCONFIG", "CkTxtadv", "Data base txt for Advertisement", "ckTxtAdv"},
    {"BDCONFIG", "CkTxtpre", "Data base txt for Pre-Image", "ckTxtPre"},
    {"BDCONFIG", "CbHabTxt", "Data base txt for Card", "ckTxtCard"},
    {"BDCONFIG", "bdProd", "DataBase Product", "btOpBDProd"},
    {"BDCONFIG", "bdGeral", "DataBase Configuration", "btOpBDGeral"},
    {"BDCONFIG", "CbDataBaseP0", "Access Database", "cbDataBaseType:0"},
    {"BDCONFIG", "CbDataBaseP1", "TXT Database", "cbDataBaseType:1"},
    {"BDCONFIG", "CbDataBaseP2", "Custom Database", "cbDataBaseType:2"},
    {"BDCONFIG", "CbDataBaseP3", "Stored Procedure", "cbDataBaseType:3"},
    // FRMPASSWORD
    {"FRMPASSWORD", "BtnEntra", "Entry", "frmPassword.BtnEntra"},
    // FRMEXHTML
    {"FRMEXHTML", "GroupBox1", "Export to :", "frmExHtml.Label1"},
    {"FRMEXHTML", "Button1", "Export", "frmExHtml.btExportHTML"},
    {"FRMEXHTML", "export", "Export to HTML", "frmExHtml"},
    // REPORT
    {"REPORT", "ServidorReport", "Report of Actions Server", "qrReportGeral.lbServerReport"},
    {"REPORT", "Time", "Time", "qrReportGeral.lbTime"},
    {"REPORT", "Function", "Function", "qrReportGeral.lbFunction"},
    {"REPORT", "Action", "Action", "qrReportGeral.lbAction"},
    {"REPORT", "MostSearched", "The most Searched Product", "frmReportProd.lbMostSearched"},
    {"REPORT", "Date", "Date", "frmReportProd.lbDate"},
    {"REPORT", "Product", "Product", "frmReportProd.lbProduct"},
    {"REPORT", "BarCode", "BarCode", "frmReportProd.lbBarCode"},
    // TERMINAL760
    {"TERMINAL760", "LMediaLocal", "Exibir Midia Armazenada no Terminal", "LabelMediaLocal"},
    {"TERMINAL760", "lbSendFont", "Enviar Fontes para o Terminal", "lbSendFont"},
    {"TERMINAL760", "cbSendDirFont", "Enviar todo o conteúdo do Diretório", "cbSendDirFont"},
    {"TERMINAL760", "BEnviar", "Enviar", "ButtonMediaLocal btFontSend"},
    {"TERMINAL760", "LSPresença", "Sensor de Presença", "LabelSensor"},
    {"TERMINAL760", "CBHab", "Hablilitado", "CheckBoxHabSensor"},
    {"TERMINAL760", "CBHab", "Hablilitar", "CheckBoxAudio"},
    {"TERMINAL760", "CBAt", "Ativo", "CheckBoxAtivaSensor"},
    {"TERMINAL760", "BEnvConf", "Enviar Configuração", "ButtonSensorEnviar ButtonAudioEnviar ButtonDisplayEnviar"},
    {"TERMINAL760", "BRecConf", "Receber Configuração", "ButtonSensorReceber ButtonAudioReceber ButtonDisplayReceber"},
    {"TERMINAL760", "LAudio", "Audio", "LabelAudio"},
    {"TERMINAL760", "Lvolume", "Volume", "LabelVolume"},
    {"TERMINAL760", "LDisplay", "Display", "LabelDisplay"},
    {"TERMINAL760", "LBrilho", "Brilho", "LabelBrilho"},
    {"TERMINAL760", "btCleanInternMem", "Limpar Memoria interna", "btCleanInternMem"},
    {"TERMINAL760", "btCleanExternMem", "Limpar Memoria externa", "btCleanExternMem"},
    {"TERMINAL760", "grDeleteMedia", "MÍDIAS ARMAZENADAS NO TERMINAL", "grDeleteMedia:1"},
};

// Converts every caption row in table order, so an index into the result is also the row's
// position in kCaptionRows, and captionIndexByControl relies on that.
std::vector<LanguageTable::CaptionKey> buildCaptionKeys()
{
    std::vector<LanguageTable::CaptionKey> keys;
    // One CaptionKey per row, so reserving std::size(kCaptionRows) avoids regrowing the vector.
    keys.reserve(std::size(kCaptionRows));
    for (const CaptionRow &row : kCaptionRows) {
        // SkipEmptyParts drops the empty pieces a double or trailing blank would produce, so no
        // row maps the empty control name.
        keys.push_back({s(row.section), s(row.key), s(row.englishDefault),
                        s(row.controls).split(QLatin1Char(' '), Qt::SkipEmptyParts)});
    }
    return keys;
}

// Maps each control name to the index of its row in captionKeys(). It is built once, on the first
// captionFor call, from a static initializer.
const QHash<QString, std::size_t> &captionIndexByControl()
{
    // A function-local static built by an immediately invoked lambda: C++ runs the build exactly
    // once, even when first calls race, and it lasts for the program's lifetime.
    static const QHash<QString, std::size_t> index = [] {
        QHash<QString, std::size_t> byControl;
        const auto &keys = LanguageTable::captionKeys();
        // QHash::insert replaces an existing entry, so a control listed in two rows maps to the
        // later row.
        for (std::size_t i = 0; i < keys.size(); ++i)
            for (const QString &control : keys[i].controls)
                byControl.insert(control, i);
        return byControl;
    }();
    return index;
}

// Loads filePath into ini and returns an empty string on success, or one line for the log
// explaining why the English texts are used. The caller still reads from ini afterwards in every
// case, so anything not found falls back to the English defaults.
QString readFile(IniFile &ini, const QString &filePath)
{
    QString error;
    // The error text comes from IniFile::load. The ini is not reset here, so the caller reads
    // whatever load left in it.
    if (!ini.load(filePath, &error))
        return QStringLiteral("Language file unreadable, using English texts: %1").arg(error);
    // A shop that asked for another language must learn why the terminals answer in English.
    if (!ini.existed())
        return QStringLiteral("Language file %1 not found: the built-in English texts are used").arg(filePath);
    // firstBinaryByte() gives the offset of the first non-text byte, or a negative value for a
    // text file. For example, offset 12 produces "...binary data at offset 12...".
    if (const qsizetype offset = ini.firstBinaryByte(); offset >= 0) {
        // Replaces the parsed content with a default-constructed IniFile, so no values read from
        // binary data reach the message table or the captions.
        ini = IniFile();
        return QStringLiteral("Language file %1 is not a text file (binary data at offset %2): the built-in English "
                              "texts are used")
            .arg(filePath)
            .arg(offset);
    }
    // An empty string means success for LoadMessages and ApplyLanguage, which pass it on to their
    // callers unchanged.
    return QString();
}

} // namespace

// Built once on first use and shared by every instance. The constructor and LoadMessages both walk
// it to fill m_messages.
const std::vector<LanguageTable::MessageKey> &LanguageTable::messageKeys()
{
    static const std::vector<MessageKey> keys = buildMessageKeys();
    return keys;
}

// Like messageKeys, built once and shared. It is also the source of captionIndexByControl's
// indices.
const std::vector<LanguageTable::CaptionKey> &LanguageTable::captionKeys()
{
    static const std::vector<CaptionKey> keys = buildCaptionKeys();
    return keys;
}

// The three known file names select their Language menu entry. Any other name returns nullopt, yet
// it can still be loaded as a language file.
std::optional<LanguageTable::MenuEntry> LanguageTable::menuEntryFor(const QString &fileName)
{
    // Exact comparison: any other spelling is a language file of its own.
    if (fileName == QLatin1String("lg_port.ini"))
        return MenuEntry::Portuguese1;
    if (fileName == QLatin1String("lg_eng.ini"))
        return MenuEntry::English1;
    if (fileName == QLatin1String("lg_esp.ini"))
        return MenuEntry::Spanish1;
    return std::nullopt;
}

// Starts every listed slot with its English text, so message() gives readable text before any file
// is loaded. Unlisted slots stay empty.
LanguageTable::LanguageTable()
{
    for (const MessageKey &entry : messageKeys())
        m_messages[static_cast<std::size_t>(entry.slot)] = entry.englishDefault;
}

// Reloading overwrites every listed slot, from the file or from the English fallback, so no text
// from a previously loaded language remains.
QString LanguageTable::LoadMessages(const QString &filePath)
{
    IniFile ini;
    // The error is kept to be returned, but it does not stop the fill: on any failure each slot
    // gets the value ini.value finds or the English default.
    const QString error = readFile(ini, filePath);
    for (const MessageKey &entry : messageKeys())
        m_messages[static_cast<std::size_t>(entry.slot)] = ini.value(entry.section, entry.key, entry.englishDefault);
    // An empty result means the file was read as text. Otherwise it holds the line built by
    // readFile.
    return error;
}

// Unlike LoadMessages, this copies nothing out of the file. It keeps the parsed ini, and each
// caption is looked up later through captionFor or caption.
QString LanguageTable::ApplyLanguage(const QString &filePath)
{
    IniFile ini;
    const QString error = readFile(ini, filePath);
    // Replaces the captions of any earlier file as a whole, even when readFile reported an error,
    // so later lookups see only this file or the English defaults.
    m_captions = ini;
    return error;
}

// Forwards to the int overload, which does the range check.
QString LanguageTable::message(MessageSlot slot) const { return message(static_cast<int>(slot)); }

// Accepts raw slot numbers, for example indexes taken from the stlang() layout. Valid slots run
// from 0 to kMessageSlots - 1, that is 0 to 60.
QString LanguageTable::message(int slot) const
{
    // An out-of-range slot such as -1 or 61 gives an empty text instead of indexing past the
    // array.
    if (slot < 0 || slot >= kMessageSlots)
        return QString();
    return m_messages[static_cast<std::size_t>(slot)];
}

// Finds the caption row that lists the control, then reads that row's section and key from the
// current file, falling back to the row's English text.
QString LanguageTable::captionFor(const QString &control) const
{
    // The first call here builds the shared control index.
    const auto &index = captionIndexByControl();
    const auto found = index.constFind(control);
    if (found == index.constEnd())
        return QString();
    // *found is a position in captionKeys(), valid because the index was built from that same
    // vector.
    const CaptionKey &entry = captionKeys()[*found];
    return caption(entry.section, entry.key, entry.englishDefault);
}

// Reads the caption ini loaded by ApplyLanguage. Before any ApplyLanguage call, or for a missing
// key, it returns englishDefault.
QString LanguageTable::caption(const QString &section, const QString &key, const QString &englishDefault) const
{
    return m_captions.value(section, key, englishDefault);
}

// The two files that describe a product source: the field-name map and the stored procedure.
#include "queries/FieldNameMap.h"
#include "queries/StoredProcedureDefinition.h"

#include "QueriesTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace queriestest;

namespace {

// Checks that writeDefaults puts every key under [TBSELECT] in a fixed order with CRLF line ends,
// and that read fills each field from the file or, where the key is absent, from its default.
TEST(FieldNameMapFile, DefaultsAreWrittenInOrderAndMissingKeysKeepThem)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QLatin1String(FieldNameMap::kFileName));
    ASSERT_TRUE(FieldNameMap::writeDefaults(path));
    EXPECT_EQ(readFile(path),
              QByteArray("[TBSELECT]\r\nIDBarcode=BarCode\r\nIDDesc=Product\r\nIDPreco=Price\r\nIDPosXProd=XProd\r\n"
                         "IDPosYProd=YProd\r\nIDCorProd=ColorProd\r\nIDPosXPreco=XPrice\r\nIDPosYPreco=YPrice\r\n"
                         "IDCorPreco=ColorPrice\r\nIDBG=Background\r\nIDImage1=Image1\r\nIDImage2=Image2\r\n"
                         "IDPreImg=PreImg\r\nIDFont=Font\r\nIDFontSize=FontSize\r\nIDLocalMedia=LocalMidia\r\n"));
    // The section and one key are written in lower case here, yet the checks below expect their
    // values, so names match regardless of case.
    writeFile(path, "[tbselect]\r\nidbarcode=EAN\r\nIDDesc=Nome\r\n");
    const FieldNameMap map = FieldNameMap::read(path);
    EXPECT_EQ(map.IDBarcode, QStringLiteral("EAN"));
    EXPECT_EQ(map.IDDesc, QStringLiteral("Nome"));
    // IDPreco is absent from the rewritten file, so it keeps the "Price" that writeDefaults gives
    // it.
    EXPECT_EQ(map.IDPreco, QStringLiteral("Price"));
}

// One row of the parameterised table: name labels the test instance, file is the whole INI text,
// error is the exact message read must report, and missingRole is what missingRole() gives back
// when the file reads.
struct ProcedureCase
{
    const char *name;
    QByteArray file;
    QString error; // empty: the definition reads
    QString missingRole;
};

class StoredProcedureFile : public ::testing::TestWithParam<ProcedureCase>
{};

TEST_P(StoredProcedureFile, ReadsOrNamesTheMissingItem)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QLatin1String(StoredProcedureDefinition::kFileName));
    writeFile(path, GetParam().file);
    QString error;
    const auto definition = StoredProcedureDefinition::read(path, &error);
    EXPECT_EQ(error, GetParam().error);
    // A definition comes back exactly when no error is expected; the ASSERT stops the test before
    // the definition is dereferenced when that fails.
    ASSERT_EQ(definition.has_value(), GetParam().error.isEmpty());
    if (definition) {
        EXPECT_EQ(definition->missingRole(), GetParam().missingRole);
    }
}

// Three parameters, each with a value in [VALUE] and a direction in [PARAMETER_TYPE]; every case
// below derives its file from this text by one replace.
const QByteArray kComplete = "[PROCEDURE]\r\nNAME=get_product\r\nPARAMETER_NUMBER=3\r\n"
                             "[PARAMETERS]\r\nPARAMETER1=code\r\nPARAMETER2=descr\r\nPARAMETER3=cost\r\n"
                             "[VALUE]\r\ncode=barcode\r\ndescr=product\r\ncost=price\r\n"
                             "[PARAMETER_TYPE]\r\ncode=I\r\ndescr=O\r\ncost=IO\r\n";

// Each error names the file, section and key joined by "-->"; in NoPriceRole, cost maps to "0"
// instead of price, so the definition reads but missingRole() names ParamPriceName.
INSTANTIATE_TEST_SUITE_P(
    Files, StoredProcedureFile,
    ::testing::Values(ProcedureCase{"Complete", kComplete, QString(), QString()},
                      ProcedureCase{"NoName", QByteArray(kComplete).replace("NAME=get_product", ""),
                                    QStringLiteral("Error-->Stored_Procedure.ini-->PROCEDURE-->NAME"), QString()},
                      ProcedureCase{"CountNotANumber", QByteArray(kComplete).replace("NUMBER=3", "NUMBER=x"),
                                    QStringLiteral("Error-->Stored_Procedure.ini-->PROCEDURE-->PARAMETER_NUMBER"),
                                    QString()},
                      ProcedureCase{"ParameterMissing", QByteArray(kComplete).replace("PARAMETER2=descr\r\n", ""),
                                    QStringLiteral("Error-->Stored_Procedure.ini-->PARAMETERS-->PARAMETER2"),
                                    QString()},
                      ProcedureCase{"TypeMissing", QByteArray(kComplete).replace("cost=IO\r\n", ""),
                                    QStringLiteral("Error-->Stored_Procedure.ini-->PARAMETER_TYPE-->cost"), QString()},
                      // No parameters at all: it reads, but no lookup can find anything.
                      ProcedureCase{"ZeroParameters", QByteArray(kComplete).replace("NUMBER=3", "NUMBER=0"), QString(),
                                    QStringLiteral("ParamBarcodeName")},
                      ProcedureCase{"NoPriceRole", QByteArray(kComplete).replace("cost=price", "cost=0"), QString(),
                                    QStringLiteral("ParamPriceName")}),
    [](const auto &info) { return std::string(info.param.name); });

// A round trip: write must give back the read text byte for byte, section order and CRLF endings
// included.
TEST(StoredProcedureFileWrite, WritesWhatItReads)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QLatin1String(StoredProcedureDefinition::kFileName));
    writeFile(path, kComplete);
    const auto definition = StoredProcedureDefinition::read(path);
    ASSERT_TRUE(definition);
    const QString copy = dir.filePath(QStringLiteral("copy.ini"));
    ASSERT_TRUE(definition->write(copy));
    // Compared as bytes, so a change to key order, case or line ends in write fails here.
    EXPECT_EQ(readFile(copy), kComplete);
}

} // namespace

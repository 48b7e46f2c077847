#pragma once

#include <QString>

// What a product lookup finds: the texts and, for KS740 terminals, the layout of the answer.
// Colours are colour names (ColourCodes); images are bare names of the Images folder.
struct ProductRecord
{
    QString barcode;
    QString description;
    QString price;
    int descriptionX = 0;
    int descriptionY = 0;
    QString descriptionColour;
    int priceX = 0;
    int priceY = 0;
    QString priceColour;
    QString backgroundColour;
    QString preImage; // text of a stored pre-image number
    QString image1;   // query image
    QString image2;   // advert image
    QString font;     // font file in a KV760-M terminal
    int fontSize = 30;
    QString localMedia; // media file stored in a KV760-M terminal
};

// The outcome of a lookup. Failed: the database did not answer; error names the alias, the barcode
// and the database's text (never a password).
struct ProductLookupResult
{
    enum class Outcome { Found, NotFound, Failed };
    Outcome outcome = Outcome::NotFound;
    ProductRecord record;
    QString error;
    // The source could not be reached and its absence is already logged: the answer logs no line.
    bool isSourceAway = false;

    bool isFound() const { return outcome == Outcome::Found; }
};

// Helpers of the CSS sheet tests: a context set up to the document layer with
// the style matcher, one document and a name dictionary, and a dump of a
// style sheet's rules as CSS text.
#pragma once

#include <string>

#include "engine/document/style.h"
#include "tests/engine/document/document_fixture.h"

struct Umo_Document;
struct Umo_Node;

class SheetFixture : public DocumentFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new sheet of origin with rules parsed from css (ASCII); the parse's
    // error goes to *error when given.
    Umo_StyleSheet* parse(const std::string& css, std::uint32_t origin = UmoOrigin_default,
                          ErrorNumber* error = nullptr);
    // parse() then dumpSheet(), the sheet released.
    std::string parsed(const std::string& css);
    // One line per rule: "selector {declarations} priority".
    std::string dumpSheet(Umo_StyleSheet* sheet);
    std::string selectorText(const Umo_Rule* rule);

    TempFolders folders_;  // settings and device folders of this test only
    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
};

// Test support: a context started to the HTML layer (html_layer.h) with
// the bundled fonts and one document into which a page is parsed as the
// HTML importer does it. Layers is the fixture of the context: the HTML
// layer's by default, the same steps over the forms layer for pages whose
// form controls matter (tests/forms/forms_page_layer.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/document/document.h"
#include "engine/document/node.h"
#include "html/html_load.h"
#include "net/url.h"
#include "tests/html/html_layer.h"

template <class Layers>
class HtmlPageFixtureOn : public Layers {
protected:
    void SetUp() override
    {
        // The bundled fonts: pages with text are laid out.
        setenv("NIMBO_DIRECTORY_RO", NIMBO_RESOURCES_DIR, 1);
        Layers::SetUp();
        ASSERT_EQ(Umo_Document_create(this->ctx, &doc, &root), 0u);
    }
    void TearDown() override
    {
        (void)Umo_setReflowMode(this->ctx, nullptr, 0, 0);
        Umo_Node_release(doc, root);
        Umo_Document_close(doc);
        Layers::TearDown();
    }

    // The page parsed into the document, which takes that address (the
    // address is never read).
    void parsePage(const std::string& html, const char16_t* address)
    {
        Url* url = Url_create(address);
        ASSERT_EQ(Umo_Document_setUrl(doc, url), 0u);
        Url_destroy(url);
        HtmlMemorySource memory{reinterpret_cast<const std::uint8_t*>(html.data()), html.size(), 0, 0, nullptr};
        HtmlSource source = HtmlMemorySource_make(&memory);
        HtmlLoadSettings settings{};
        HtmlLoadSettings_read(this->ctx, &settings);
        ASSERT_EQ(HtmlParser_run(this->ctx, &settings, &source, doc, root), 0u);
    }

    Umo_Document* doc = nullptr;
    Umo_Node* root = nullptr;
};

using HtmlPageFixture = HtmlPageFixtureOn<HtmlLayerFixture>;

// The style services the HTML importer calls: sheets of style and link
// elements, style attributes, media lists and HTML colours.
#include "css/colour_names.h"
#include "css/css_parser.h"
#include "css/css_serialise.h"
#include "html/html_attrs.h"

namespace {

void parseHtmlColour(const char16_t* text, std::size_t length, std::uint8_t* rgba)
{
    Colour c{};
    Colour_parseHtml(text, length, &c);
    rgba[0] = c.r;
    rgba[1] = c.g;
    rgba[2] = c.b;
    rgba[3] = c.a;
}

constexpr HtmlStyleHost k_host = {
    .parseSheet = Css_parseSheet,
    .parseLinkedSheet = Css_parseLinkedSheet,
    .parseUserSheet = Css_parseUserSheet,
    .parseStyleAttribute = Css_parseStyleAttribute,
    .mediaApplies = Css_mediaApplies,
    .parseHtmlColour = parseHtmlColour,
    .declarationsText = Css_declarationsText,
};

}  // namespace

const HtmlStyleHost* HtmlStyle_getHost()
{
    return &k_host;
}

// CSS property dispatch: the terms of one declaration become the properties
// of a rule, with the shorthands spread over their longhand ids.
#pragma once

#include <cstdint>

#include "css/css_values.h"
#include "platform/error.h"

struct EngineContext;
struct Umo_Rule;

// Writes the declaration of CSS property number property (count terms of
// parts, at most 15) into rule. handled is 1 when the declaration was taken,
// even if it wrote nothing; changed is 1 when any property of rule changed.
// Part texts may be taken over by values; the caller still frees the parts.
// Errors: 1 out of memory or too deep on the stack (nothing written then);
// engine may be null.
[[nodiscard]] ErrorNumber Css_parsePropertyValue(EngineContext* engine, CssValuePart* parts, int count,
                                                 std::uint32_t property, int important, Umo_Rule* rule, int* handled,
                                                 int* changed);

// ---------------------------------------------------------------------------
// Setting operations of the shorthands. Each ORs its changes into *changed
// and returns the first error.

// The value unless *done, then *done = 1.
[[nodiscard]] ErrorNumber Css_setValueOnce(const CssValue* value, std::uint32_t id, int important, Umo_Rule* rule,
                                           int* done, int* changed);
// explicitValue when given, else the bucket's value at index if there is one.
[[nodiscard]] ErrorNumber Css_setFromBucket(const CssValueBuckets* buckets, int bucket, std::uint32_t index,
                                            const CssValue* explicitValue, std::uint32_t id, int important,
                                            Umo_Rule* rule, int* changed);
// The box rule over ids firstId (top), +1 right, +2 bottom, +3 left: one value
// for all, two for top/bottom and right/left, three with left = right, four
// in order (more count as four).
[[nodiscard]] ErrorNumber Css_setFourSides(std::uint32_t count, std::uint32_t firstId, const CssValue* values,
                                           int important, Umo_Rule* rule, int* changed);
// explicitValue into the four ids, else the box rule over the bucket.
[[nodiscard]] ErrorNumber Css_setFourSidesFromBucket(const CssValueBuckets* buckets, int bucket, std::uint32_t firstId,
                                                     const CssValue* explicitValue, int important, Umo_Rule* rule,
                                                     int* changed);
// One value into firstId and firstId + 1, or two in order; other counts set nothing.
[[nodiscard]] ErrorNumber Css_setPair(std::uint32_t count, std::uint32_t firstId, const CssValue* values, int important,
                                      Umo_Rule* rule, int* changed);
// First magnitude to widthId, first colour to colourId, first keyword to
// styleId, or explicitValue into all three.
[[nodiscard]] ErrorNumber Css_setBorderSide(std::uint32_t widthId, std::uint32_t colourId, std::uint32_t styleId,
                                            const CssValueBuckets* buckets, const CssValue* explicitValue,
                                            int important, Umo_Rule* rule, int* changed);

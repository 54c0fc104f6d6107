// Number and date formatting: one cell value and the number format of its
// cell format turned into the text a sheet shows. Built-in format indexes
// below 59 render in code; other indexes are read from their format code (a
// subset of the spreadsheet format-code language: sections, conditions,
// thousands, decimals, percentages, scientific notation, fractions, dates,
// times and Japanese eras).
#pragma once

#include <cstdint>

#include "office/excel/sheet_book.h"
#include "platform/context.h"
#include "platform/error.h"

// Kinds of the value handed to SheetFormat_formatValue.
enum SheetValueKind : std::uint32_t {
    SheetValue_none = 0,
    SheetValue_boolean = 1,  // value: std::uint32_t
    SheetValue_integer = 2,  // value: std::int32_t
    SheetValue_number = 3,   // value: double
    SheetValue_text = 4,     // value: const char* (8-bit)
    SheetValue_string = 5,   // value: SheetString
    SheetValue_array = 7,
};

// Flags of a formatting call.
enum : std::uint32_t {
    SheetFormat_showZeros = 1,  // the sheet shows zero values
    SheetFormat_date1904 = 2,   // the workbook counts dates from 1904
};

// A date serial split into its parts.
struct DateParts {
    std::int32_t second, minute, hour;
    std::int32_t day;      // 1..31
    std::int32_t month;    // 0..11
    std::int32_t year;
    std::int32_t weekday;  // 0 Sunday .. 6 Saturday
};

// Formats a value of kind by the number format index (and its code, may be
// null) into out, whose text the caller frees, except for a SheetString value
// whose own text out then points at. width is the column width in 1/256 of a
// character (the General format cuts numbers to it); locale is the platform's
// locale code ("ja-jp"...), null meaning "en-us". 16 when out or value is
// null, 1 when memory runs out.
[[nodiscard]] ErrorNumber SheetFormat_formatValue(std::uint16_t index, const char16_t* code, std::uint32_t kind,
                                                  const void* value, std::uint32_t flags, SheetString* out,
                                                  EngineContext* ctx, std::uint16_t width, const char* locale);
// The built-in date and time formats (index 14 to 22, 30 to 33, 45 to 47, 55
// to 58) of a date serial.
[[nodiscard]] ErrorNumber SheetFormat_formatDate(std::uint16_t index, double serial, std::uint32_t flags,
                                                 SheetString* out, EngineContext* ctx, const char* locale);
// A value through a format code.
[[nodiscard]] ErrorNumber SheetFormat_formatCustom(const char16_t* code, double x, std::uint32_t flags,
                                                   SheetString* out, EngineContext* ctx, std::uint16_t width,
                                                   const char* locale);
// True when code holds a date or time picture.
bool SheetFormat_isDateCode(const char16_t* code);

// The calendar date and time of a serial (day 1 is 1 January 1900, or 2
// January 1904 with SheetFormat_date1904); day numbers are signed 32-bit.
void DateSerial_split(double serial, std::uint32_t flags, DateParts* out);
// The Japanese era of a date: 1 Reiwa, 2 Heisei, 3 Showa, 4 Taisho, 5 Meiji,
// 0 none (before 1868); *eraYear the year within it.
int DateSerial_japaneseEra(const DateParts* date, std::int32_t* eraYear);

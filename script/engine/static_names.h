// The static name table: read-only UTF-16 names grouped by length, each
// group an array of fixed slots of length + 1 units (the name and its NUL),
// then the eight type names in 10-unit slots. Generated once; keep in order.
#pragma once

#include <cstddef>

namespace jsnames {

// Stores a fixed vocabulary as one constant object, so its text needs no run-time building,
// allocation or freeing. A name's length picks its group, and a row number within the group picks
// the slot. The counts here give the row limits, StaticNameTable repeats them as array bounds,
// k_table supplies the text in the same order, and the totals at the end sum it up. The bounds are
// written as plain numbers rather than taken from these constants, so adding or removing a name
// means changing the count, the bound, the text and nameCount together. It also shifts the
// position of whatever follows.
inline constexpr std::size_t group0Count = 1;
// The counts are in names, not in char16_t units: these three names fill 3 * 2 = 6 units of
// group1, because each slot also has room for its NUL.
inline constexpr std::size_t group1Count = 3;
inline constexpr std::size_t group2Count = 22;
// The groups before this one hold 1 + 3 + 22 = 26 names. Numbering the names from 0 in table
// order, "abs" is therefore 26 and "now", the last of these 33, is 26 + 32 = 58. A name inserted
// into a shorter group would raise both numbers by one.
inline constexpr std::size_t group3Count = 33;
inline constexpr std::size_t group4Count = 60;
inline constexpr std::size_t group5Count = 64;
// The largest group, so comparing a string with every name of its own length takes at most 93
// comparisons.
inline constexpr std::size_t group6Count = 93;
inline constexpr std::size_t group7Count = 69;
inline constexpr std::size_t group8Count = 72;
inline constexpr std::size_t group9Count = 62;
inline constexpr std::size_t group10Count = 57;
inline constexpr std::size_t group11Count = 62;
inline constexpr std::size_t group12Count = 37;
inline constexpr std::size_t group13Count = 37;
inline constexpr std::size_t group14Count = 25;
inline constexpr std::size_t group15Count = 24;
inline constexpr std::size_t group16Count = 18;
inline constexpr std::size_t group17Count = 14;
inline constexpr std::size_t group18Count = 11;
inline constexpr std::size_t group19Count = 4;
inline constexpr std::size_t group20Count = 6;
inline constexpr std::size_t group21Count = 3;
inline constexpr std::size_t group22Count = 2;
// The last group. A string of 24 units or more has no group to look in, so a length has to be
// checked against groupCount before it is used to choose one.
inline constexpr std::size_t group23Count = 1;

// The members are all arrays of char16_t, so they follow one another without padding and member
// order alone decides where a name lies. The first bound of a group is its row count and the
// second its length plus one. Moving a member, or changing a bound, shifts the groups after it
// even if their own text stays the same.
struct StaticNameTable {
    // The single slot is one unit wide and has room for nothing but the NUL. Keeping a group for
    // length 0 makes the group number equal to the name length, with no adjustment by one.
    char16_t group0[1][1];
    char16_t group1[3][2];
    char16_t group2[22][3];
    // Row i starts i * 4 units into this group, or i * (length + 1) in general. "dir" is row 5, so
    // it starts at unit 20, with its NUL at unit 23 and "exp" starting at unit 24.
    char16_t group3[33][4];
    // Names that differ only in case have rows of their own, such as "call" and "Call", "form" and
    // "Form", "with" and "With". A match has to compare units exactly, since folding case would
    // merge different names.
    char16_t group4[60][5];
    char16_t group5[64][6];
    // Groups 0 to 5 take 1 + 6 + 66 + 132 + 300 + 384 = 889 units, so this group starts at unit
    // 889 of the table and covers 93 * 7 = 651 units.
    char16_t group6[93][7];
    char16_t group7[69][8];
    char16_t group8[72][9];
    char16_t group9[62][10];
    char16_t group10[57][11];
    char16_t group11[62][12];
    char16_t group12[37][13];
    char16_t group13[37][14];
    // Not every entry is spelled like an identifier: "primitive type" belongs here because its
    // space counts as one of the 14 units. Other groups hold "#get_" and "[fake]", so code that
    // walks the table can't assume letters and digits only.
    char16_t group14[25][15];
    char16_t group15[24][16];
    char16_t group16[18][17];
    char16_t group17[14][18];
    char16_t group18[11][19];
    char16_t group19[4][20];
    char16_t group20[6][21];
    char16_t group21[3][22];
    char16_t group22[2][23];
    // The length groups end after this row, at unit 7598, and the type names begin there.
    char16_t group23[1][24];
    // Rows are chosen by type code, not by length: the first six follow JsType, from "undefined"
    // at JsType_void (0) to "boolean" at JsType_boolean (5). "null" and "xml" come after them at
    // rows 6 and 7, which have no JsType code. The width comes from "undefined", 9 units and a
    // NUL. Shorter names are padded with zeros, so "xml" has 7 zero units after it and its length
    // must be found from the first NUL.
    char16_t typeNames[8][10];
};

// Being inline, this is one object for the whole program, so a given entry has the same address in
// each source file that uses it. The compiler rejects a name too long for its slot or too many
// rows for a group, but accepts a short name or a missing row and fills the rest with zeros. Rows
// must therefore be counted when the text changes. They aren't in sorted order throughout: "now"
// follows "var" in group3, and "body" follows "with" in group4, so a binary search would miss
// names.
inline constexpr StaticNameTable k_table = {
    {u""},
    {u"E", u"x", u"y"},
    {u"$&", u"$'", u"$*", u"$+", u"$1", u"$2", u"$3", u"$4", u"$5", u"$6", u"$7", u"$8", u"$9", u"$_", u"$`", u"do", u"go", u"id", u"if", u"in", u"PI", u"tr"},
    {u"abs", u"add", u"all", u"big", u"cos", u"dir", u"exp", u"for", u"get", u"int", u"LN2", u"log", u"ltr", u"max", u"min", u"NaN", u"new", u"pop", u"pow", u"ram", u"set", u"sin", u"src", u"sub", u"sup", u"tan", u"top", u"try", u"URL", u"Url", u"UTC", u"var", u"now"},
    {u"acos", u"asin", u"atan", u"back", u"blur", u"bold", u"byte", u"call", u"Call", u"case", u"ceil", u"char", u"clip", u"Date", u"else", u"enum", u"eval", u"exec", u"font", u"form", u"Form", u"goto", u"hash", u"host", u"href", u"item", u"join", u"lang", u"left", u"link", u"LN10", u"long", u"Math", u"name", u"null", u"open", u"pack", u"page", u"port", u"push", u"self", u"size", u"sort", u"sqrt", u"tags", u"test", u"text", u"thaw", u"this", u"true", u"type", u"urns", u"void", u"With", u"with", u"body", u"rows", u"Node", u"html", u"post"},
    {u"#get_", u"#set_", u"alert", u"apply", u"arity", u"Array", u"atan2", u"blink", u"break", u"catch", u"class", u"clear", u"click", u"close", u"color", u"const", u"Error", u"event", u"Event", u"false", u"final", u"fixed", u"float", u"floor", u"focus", u"forms", u"Image", u"index", u"input", u"isNaN", u"links", u"LOG2E", u"marks", u"match", u"parse", u"print", u"proxy", u"quote", u"radio", u"reset", u"right", u"round", u"shift", u"short", u"slice", u"small", u"split", u"SQRT2", u"style", u"super", u"throw", u"title", u"value", u"watch", u"while", u"width", u"write", u"align", u"frame", u"rules", u"tFoot", u"tHead", u"chOff", u"tbody"},
    {u"#margc", u"#margv", u"#type_", u"action", u"altKey", u"anchor", u"assign", u"border", u"bottom", u"button", u"callee", u"caller", u"charAt", u"closed", u"concat", u"cookie", u"cursor", u"delete", u"domain", u"double", u"embeds", u"enable", u"escape", u"export", u"frames", u"freeze", u"getDay", u"getter", u"global", u"height", u"hidden", u"hspace", u"images", u"import", u"layers", u"length", u"LOG10E", u"lowsrc", u"margin", u"method", u"moveBy", u"moveTo", u"native", u"Number", u"Object", u"onblur", u"onhelp", u"onLine", u"onload", u"opener", u"Option", u"parent", u"Plugin", u"prompt", u"public", u"quotes", u"random", u"reason", u"recalc", u"RegExp", u"reload", u"remove", u"repeat", u"return", u"Screen", u"screen", u"Script", u"scroll", u"search", u"select", u"setter", u"source", u"splice", u"srcUrn", u"static", u"status", u"strike", u"String", u"submit", u"substr", u"switch", u"target", u"throws", u"typeof", u"uneval", u"vspace", u"window", u"Window", u"zIndex", u"[fake]", u"prefix", u"vAlign", u"onmove"},
    {u"#method", u"altLeft", u"anchors", u"applets", u"appName", u"bgColor", u"Boolean", u"charset", u"checked", u"clientX", u"clientY", u"compile", u"confirm", u"content", u"ctrlKey", u"dataFld", u"default", u"disable", u"display", u"docType", u"expando", u"extends", u"fgColor", u"finally", u"forward", u"getDate", u"getTime", u"getYear", u"History", u"history", u"indexOf", u"italics", u"keyCode", u"message", u"offsetX", u"offsetY", u"onabort", u"onclick", u"onerror", u"onfocus", u"onreset", u"options", u"orphans", u"outline", u"package", u"padding", u"plugins", u"private", u"replace", u"reverse", u"screenX", u"screenY", u"scripts", u"setDate", u"setTime", u"setYear", u"SQRT1_2", u"tagName", u"toFixed", u"unshift", u"unwatch", u"valueOf", u"windows", u"writeln", u"onkeyup", u"cssText", u"caption", u"summary", u"tBodies"},
    {u"abstract", u"checkbox", u"children", u"complete", u"contains", u"continue", u"cpuClass", u"ctrlLeft", u"debugger", u"document", u"Document", u"dragDrop", u"elements", u"encoding", u"fileName", u"fileSize", u"fontSize", u"fontsize", u"Function", u"getHours", u"getMonth", u"Hardware", u"hardware", u"hasFocus", u"hostname", u"Infinity", u"isFinite", u"language", u"location", u"Location", u"maxWidth", u"MimeType", u"minWidth", u"navigate", u"nextPage", u"onchange", u"onlocate", u"onscroll", u"onselect", u"onsubmit", u"onunload", u"overflow", u"parseInt", u"password", u"pathname", u"platform", u"position", u"protocol", u"referrer", u"resizeBy", u"resizeTo", u"saveType", u"scrollBy", u"scrollTo", u"selected", u"setHours", u"setMonth", u"shiftKey", u"showHelp", u"suffixes", u"swapNode", u"textarea", u"toSource", u"toString", u"unescape", u"uniqueID", u"volatile", u"nodeName", u"nodeType", u"onresize", u"autoScan", u"external"},
    {u"__count__", u"__proto__", u"anonymous", u"arguments", u"Arguments", u"bookmarks", u"borderTop", u"className", u"cloneNode", u"decodeURI", u"dialogTop", u"direction", u"encodeURI", u"fireEvent", u"fontcolor", u"fontStyle", u"getUTCDay", u"innerHTML", u"innerText", u"interface", u"lastIndex", u"lastMatch", u"lastParen", u"linkColor", u"listStyle", u"marginTop", u"maxHeight", u"MAX_VALUE", u"mimeTypes", u"minHeight", u"MIN_VALUE", u"multiline", u"namedItem", u"navigator", u"Navigator", u"netcaster", u"normalize", u"offsetTop", u"onmouseup", u"outerHTML", u"outerText", u"protected", u"prototype", u"qualifier", u"recordset", u"screenTop", u"setActive", u"shiftLeft", u"srcFilter", u"substring", u"textAlign", u"toElement", u"transient", u"userAgent", u"wheelData", u"onkeydown", u"deleteRow", u"insertRow", u"lastChild", u"localName", u"nodeValue", u"scrollTop"},
    {u"__callee__", u"__parent__", u"alinkColor", u"appVersion", u"availWidth", u"background", u"borderLeft", u"charCodeAt", u"clockSpeed", u"colorDepth", u"components", u"designMode", u"dialogLeft", u"emptyCells", u"execScript", u"fileupload", u"fontFamily", u"fontWeight", u"getMinutes", u"getSeconds", u"getUTCDate", u"ignoreCase", u"implements", u"innerWidth", u"instanceof", u"JavaScript", u"lineHeight", u"lineNumber", u"marginLeft", u"namespaces", u"offsetLeft", u"onmouseout", u"paddingTop", u"parseFloat", u"readyState", u"removeNode", u"routeEvent", u"screenLeft", u"setCapture", u"setMinutes", u"setSeconds", u"setTimeout", u"setUTCDate", u"srcElement", u"textIndent", u"textShadow", u"visibility", u"vlinkColor", u"whiteSpace", u"ondblclick", u"onkeypress", u"attributes", u"childNodes", u"parentNode", u"firstChild", u"addChannel", u"scrollLeft"},
    {u"appCodeName", u"appendChild", u"attachEvent", u"availHeight", u"borderColor", u"borderRight", u"borderStyle", u"borderWidth", u"bufferDepth", u"captionWide", u"constructor", u"createPopup", u"description", u"detachEvent", u"dialogWidth", u"execCommand", u"fileCreated", u"fontStretch", u"fontvariant", u"fromElement", u"getFullYear", u"getUTCHours", u"getUTCMonth", u"handleEvent", u"HTMLElement", u"innerHeight", u"javaEnabled", u"lastIndexOf", u"leftContext", u"marginRight", u"offsetWidth", u"onmousedown", u"onmouseover", u"OptionArray", u"paddingLeft", u"parentLayer", u"removeChild", u"replaceNode", u"returnValue", u"setFullYear", u"setInterval", u"setUTCHours", u"setUTCMonth", u"sourceIndex", u"styleSheets", u"tableLayout", u"toLowerCase", u"toPrecision", u"toUpperCase", u"toGMTString", u"toUTCString", u"unicodeBidi", u"wordSpacing", u"onmousemove", u"cellPadding", u"cellSpacing", u"createTFoot", u"createTHead", u"deleteTFoot", u"deleteTHead", u"nextSibling", u"isSupported"},
    {u"addBehaviour", u"applyElement", u"architecture", u"borderBottom", u"cancelBubble", u"clearTimeout", u"counterReset", u"dataTransfer", u"dialogHeight", u"frameElement", u"fromCharCode", u"getAttribute", u"insertBefore", u"lastModified", u"marginBottom", u"markerOffset", u"offsetHeight", u"offsetParent", u"outlineColor", u"outlineStyle", u"outlineWidth", u"paddingRight", u"parentWindow", u"propertyName", u"replaceChild", u"rightContext", u"setAttribute", u"synchronized", u"taintEnabled", u"toDateString", u"toTimeString", u"URLUnencoded", u"userLanguage", u"defaultValue", u"namespaceURI", u"addFavourite", u"isSubscribed"},
    {u"activeElement", u"ActiveXObject", u"borderSpacing", u"boundElements", u"captureEvents", u"clearInterval", u"cookieEnabled", u"createComment", u"createElement", u"defaultStatus", u"enabledPlugin", u"EventCapturer", u"EventReceiver", u"getExpression", u"getUTCMinutes", u"getUTCSeconds", u"hasChildNodes", u"isPrototypeOf", u"letterSpacing", u"listStyleType", u"localeCompare", u"paddingBottom", u"parentElement", u"releaseEvents", u"selectedIndex", u"setExpression", u"setUTCMinutes", u"setUTCSeconds", u"textTransform", u"toExponential", u"verticalAlign", u"hasAttributes", u"ownerDocument", u"createCaption", u"deleteCaption", u"menuArguments", u"showBrowserUI"},
    {u"borderCollapse", u"borderTopColor", u"borderTopStyle", u"borderTopWidth", u"createTextNode", u"defaultCharset", u"defaultChecked", u"fontSizeAdjust", u"getClientRects", u"getElementById", u"getUTCFullYear", u"hasOwnProperty", u"HTMLCollection", u"implementation", u"listStyleImage", u"pageBreakAfter", u"primitive type", u"releaseCapture", u"scrollIntoView", u"setUTCFullYear", u"systemLanguage", u"textDecoration", u"toLocaleString", u"updateInterval", u"toLocaleFormat"},
    {u"appMinorVersion", u"backgroundColor", u"backgroundImage", u"borderLeftColor", u"borderLeftStyle", u"borderLeftWidth", u"browserLanguage", u"clearAttributes", u"contentOverflow", u"createAttribute", u"defaultSelected", u"dialogArguments", u"getAdjacentText", u"getMilliseconds", u"mergeAttributes", u"pageBreakBefore", u"pageBreakInside", u"removeAttribute", u"removeBehaviour", u"setMilliseconds", u"showModalDialog", u"previousSibling", u"documentElement", u"navigateAndFind"},
    {u"__defineGetter__", u"__defineSetter__", u"__lookupGetter__", u"__lookupSetter__", u"backgroundRepeat", u"borderRightColor", u"borderRightStyle", u"borderRightWidth", u"counterIncrement", u"createStyleSheet", u"elementFromPoint", u"fileModifiedDate", u"getAttributeNode", u"PropertyIterator", u"removeExpression", u"setAttrbiuteNode", u"HTMLTableElement", u"__noSuchMethod__"},
    {u"borderBottomColor", u"borderBottomStyle", u"borderBottomWidth", u"clientInformation", u"createEventObject", u"getElementsByName", u"getTimezoneOffset", u"listStylePosition", u"NEGATIVE_INFINITY", u"POSITIVE_INFINITY", u"queryCommandState", u"queryCommandValue", u"toLocaleLowerCase", u"toLocaleUpperCase"},
    {u"backgroundPosition", u"componentFromPoint", u"decodeURIComponent", u"encodeURIComponent", u"getUTCMilliseconds", u"insertAdjacentHTML", u"insertAdjacentText", u"setUTCMilliseconds", u"showModelessDialog", u"toLocaleDateString", u"toLocaleTimeString"},
    {u"queryCommandEnabled", u"removeAttributeNode", u"replaceAdjacentText", u"addDesktopComponent"},
    {u"backgroundAttachment", u"fontSmoothingEnabled", u"getElementsByTagName", u"propertyIsEnumerable", u"queryCommandIndeterm", u"autoCompleteSaveForm"},
    {u"getBoundingClientRect", u"insertAdjacentElement", u"queryCommandSupported"},
    {u"document_generic_array", u"importExportFavourites"},
    {u"HTMLTableSectionElement"},
    {u"undefined", u"object", u"function", u"string", u"number", u"boolean", u"null", u"xml"},
};

// The sum of the 24 group counts, including the one slot of group0 but not the eight rows of
// typeNames. Names numbered in table order run from 0 to 779, and an array with one element per
// name needs this many elements.
inline constexpr std::size_t nameCount = 780;
// One more than the longest name length, because the groups run from 0 to 23 with no gaps. A
// length below this value has a group, and typeNames isn't counted as one.
inline constexpr std::size_t groupCount = 24;

}  // namespace jsnames

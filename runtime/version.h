// Product name and version of the engine and the browser.
#pragma once

// "Torvex Browser".
const char* Version_productName();
// Engine name, "Nimbo".
const char* Version_engineName();
// Dotted version text of this build.
const char* Version_text();

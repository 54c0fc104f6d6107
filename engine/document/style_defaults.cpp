// The engine's default style. The style-sheet module fills the values; until
// it does, every slot stays empty ("no value").
#include "engine/document/style_defaults.h"

#include "engine/document/document.h"
#include "platform/heap.h"

ErrorNumber DefaultStyle_init(Umo_Property** slots)
{
    for (int i = 0; i < Umo_propertyCount; ++i)
        slots[i] = nullptr;
    return Err_none;
}

void DefaultStyle_free(Umo_Property** slots)
{
    for (int i = 0; i < Umo_propertyCount; ++i) {
        Heap_free(slots[i]);
        slots[i] = nullptr;
    }
}

// nimbo renderlist OUT.png: draws the fixed display list through the
// renderer into a PNG view.
#include <cstdio>

#include <string>

#include "tools/nimbo/render_list.h"
#include "tools/nimbo/verb_support.h"
#include "tools/nimbo/verbs.h"

int Verb_renderlist(int argc, char** argv)
{
    if (argc != 1)
        return NimboArg_bad("renderlist", "takes one argument, OUT.png");
    EngineContext ctx;
    ErrorNumber e = RenderList_startEngine(&ctx);
    View* view = nullptr;
    if (e == 0)
        e = PngView_create(&ctx, RenderList_width, RenderList_height, RenderList_dpi, argv[0], &view);
    if (e == 0)
        e = RenderList_draw(&ctx, view);
    View_destroy(view);
    RenderList_stopEngine(&ctx);
    // A file that cannot be made or written is told as every output is.
    if (e == Err_vfsCannotOpen || e == Err_fileWrite)
        return NimboOutput_reportWrite("renderlist", argv[0], e);
    if (e != 0)
        return NimboError_report("renderlist", (std::string("drawing into ") + argv[0]).c_str(), e);
    return 0;
}

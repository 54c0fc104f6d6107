// The document's private parts: the engine-wide Umo_Context record and the
// document record, read and written by the document modules (and their
// tests); everyone else goes through the functions of document.h.
#pragma once

#include "engine/document/document.h"

struct Umo_Context {
    PalLock lock;                     // over the document list, the serial and liveTasks
    struct Umo_Document* firstDocument;
    std::uint32_t documentSerial;
    std::int32_t liveTasks;           // background closes and image stops not yet over
    PalSyncObject tasksDone;          // event, signalled when liveTasks falls to 0
    std::uint32_t reflowMode;
    std::int32_t reflowWidth;
    std::int32_t textSize;            // 16.16
    Umo_Property* defaultStyle[UmoProp_count];  // the engine's default style, one block
    std::int32_t rejectWidth;
    std::int32_t rejectHeight;
    void* extra;
    std::uint32_t flags;              // bit 0: document queues are drained by their owner
    std::uint32_t focusPolicy;
    void* hookContext;
    Umo_AreaHook areaHook;
    Umo_NodeHook nodeHook;
    Umo_ThumbnailHook thumbnailHook;
    // The tables the modules above register at start-up (module_hooks.h).
    const struct Umo_PayloadClass* payloadClasses[5];
    const struct Umo_LayoutHooks* layoutHooks;
    const struct Umo_ImageHooks* imageHooks;
    const struct Umo_FormsHooks* formsHooks;
    const struct Umo_ScriptHooks* scriptHooks;
    // The run of quick delayed redirections followed (under lock).
    std::uint32_t redirectRun;
    std::uint64_t redirectLastTick;
};

struct Umo_HeaderFooter;

struct Umo_Document {
    PalLock lock;                     // counts, node reference counts, kept source
    std::uint32_t openCount;
    std::uint32_t memoryRefs;
    // ---- Everything from here on is zeroed when a closed record stays as a shell.
    RwLock treeLock;
    std::uint32_t closing;
    std::uint32_t editsRefused;
    Umo_Node* root;
    Umo_Node* discardList;
    NameDict* names;
    PalLock taskLock;                 // over loadBusy and loadTask
    std::uint32_t loadBusy;
    Task* loadTask;
    std::uint32_t pageOnDemand;
    void* keyedGroups;
    void* numberedGroups;
    std::uint32_t docFlags;
    std::uint32_t contentDate;
    char16_t* mimeType;
    std::uint32_t contentSizeLow;
    std::uint32_t contentSizeHigh;
    std::uint32_t mimeKind;
    std::uint32_t kind;
    VfsHandle* keptSource;            // under lock
    std::uint32_t imageTaskCount;
    std::uint32_t imageTaskCapacity;
    Task** imageTasks;
    Url* url;
    Url* baseUrl;
    char16_t* defaultTarget;
    Umo_Document* parent;
    Umo_Node* frameNode;
    char16_t* title;
    std::uint32_t charset;
    Umo_StyleSheetList* styleSheets;
    Umo_Redirect* redirect;
    void* handlerFreeList;
    std::uint32_t frameContent;
    EventQueue* events;
    void* eventsBlock;
    PalLock managerLock;
    Umo_Manager* manager;
    Umo_Document* nextDocument;
    std::uint32_t serial;
    EngineContext* engine;
    std::uint32_t isDisplay;
    std::uint32_t quirks;
    void* script;
    std::uint32_t* fontIds;
    std::uint32_t fontCapacity;
    std::uint32_t fontCount;
    ProgressMeter* progress;
    Umo_Deferred* deferred;
    std::uint32_t changeCount;
    std::uint32_t secure;
    Umo_SecurityInfo* securityInfo;
    std::uint32_t isAppDocument;
    std::uint32_t frameDepth;
    std::uint32_t framesMade;  // frame documents made for the page this one tops
    Importer* importer;
    void* importerState;
    // What the importer made that the document's pages use until it closes
    // (a PDF's registered fonts), released after the importer's state.
    void* importerResources;
    void (*releaseImporterResources)(void* resources);
    std::int32_t currentPage;
    std::int32_t requestedPage;
    Umo_PageState* pageState;
    void* spareList;
    Umo_ObjectTable* objects;
    PalLock hookLock;
    void* hookContext;
    Umo_AreaHook areaHook;
    Umo_NodeHook nodeHook;
    Umo_ThumbnailHook thumbnailHook;
    std::uint32_t importWord;
    std::int32_t pagesWanted;  // pages a viewer asked for; 0: lay out every page (atomic access)
    std::int32_t pagesShort;   // the last pass made fewer of them than wanted (atomic access)
    Umo_HeaderFooter* headerFooters;  // the header and footer table (header_footer.h)
    void* activeForm;  // the form record being filled while its form is parsed (forms module)
    std::uint32_t newPageWord;  // a layout pass handed a page over and asked for its repaint (atomic access)
    // The image nodes made for this document and not yet destroyed, and those
    // of them loading (state 4): kept as nodes come and go and loads start
    // and end, so that a wait for pictures reads two words instead of walking
    // the tree (atomic access; see Umo_Document_countImages).
    std::uint32_t imageNodes;
    std::uint32_t imagesLoading;
};

// The display-hook lock around a call of one of the document's display
// hooks: ranked above the page-list lock, as a hook reads the page list
// (docs/architecture.md).
void Umo_Document_enterHooks(Umo_Document* document);
void Umo_Document_leaveHooks(Umo_Document* document);

# The part the LibreOffice fixture makers here share (packages
# libreoffice-calc-nogui and python3-uno): a headless office with a profile of
# its own, listening on a port of the caller's, and a new spreadsheet in it that
# is saved as Excel 97-2003 when the caller's block ends without an error.
import contextlib
import os
import subprocess
import time

import uno
from com.sun.star.beans import PropertyValue


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


@contextlib.contextmanager
def calc_document(out, name, port):
    """Yields a new spreadsheet and saves it to OUT (a path) as Excel 97."""
    office = subprocess.Popen(["soffice", "--headless", "--invisible", "--norestore",
                               "-env:UserInstallation=file:///tmp/%s-profile" % name,
                               "--accept=socket,host=127.0.0.1,port=%d;urp;" % port])
    desktop = None
    try:
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        for _ in range(150):
            try:
                context = resolver.resolve("uno:socket,host=127.0.0.1,port=%d;urp;StarOffice.ComponentContext"
                                           % port)
                break
            except Exception:
                time.sleep(0.2)
        desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
        print("connected", flush=True)
        doc = desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, (prop("Hidden", True),))
        yield doc
        doc.storeToURL(uno.systemPathToFileUrl(os.path.abspath(out)), (prop("FilterName", "MS Excel 97"),))
        doc.close(True)
    finally:
        try:
            desktop.terminate()
        except Exception:
            pass
        office.wait(timeout=60)
        print("done", flush=True)

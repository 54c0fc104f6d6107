// The object the tests' shared precompiled header is made with.

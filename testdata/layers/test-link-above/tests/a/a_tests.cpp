// a tests

package de.norbix.kqcommon.kqtool;

import java.io.InputStream;
import java.io.OutputStream;

/** The standard byte streams the commands read and write ("-"), replaceable in tests. */
final class Streams {
    private Streams() {}

    static InputStream stdin = System.in;
    static OutputStream stdout = System.out;
}

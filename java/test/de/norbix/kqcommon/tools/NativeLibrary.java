package de.norbix.kqcommon.tools;

import java.nio.file.Path;

/** Loads the library under test once per VM and runs init. */
public final class NativeLibrary {
    private static boolean loaded;

    private NativeLibrary() {}

    public static synchronized void load() {
        if (loaded) return;
        KQControllerTools.loadLibrary();
        try {
            KQControllerTools.init();
        } catch (Exception e) {
            throw new IllegalStateException("init failed", e);
        }
        loaded = true;
    }

    /** The build tree, where the library, the jars and the library key are. */
    public static Path buildDir() {
        return Path.of(System.getProperty("kq.build.dir", "build"));
    }
}

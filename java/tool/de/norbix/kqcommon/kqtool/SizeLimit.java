package de.norbix.kqcommon.kqtool;

import java.util.Locale;
import picocli.CommandLine.Option;

/** --max-size, for every command that receives: the most one controller's file may hold. */
final class SizeLimit {
    /** 256 MiB: far more than a configuration file, and where a controller that never stops is cut off. */
    static final long DEFAULT = 256L << 20;

    @Option(names = "--max-size", paramLabel = "BYTES", defaultValue = "256M",
            description = "The most a file read from a controller may hold, in bytes, or with K, M or G (1024,"
                    + " 1024^2, 1024^3); checked while the data arrives, so a controller that never stops is cut off"
                    + " at it (default: ${DEFAULT-VALUE}; 0: no limit but the protocol's).")
    String text;

    /** The limit in bytes; 0 for none. */
    long bytes() throws ToolFailure {
        return parse(text);
    }

    static long parse(String text) throws ToolFailure {
        String t = text.strip().toUpperCase(Locale.ROOT);
        int shift = t.endsWith("K") ? 10 : t.endsWith("M") ? 20 : t.endsWith("G") ? 30 : 0;
        if (shift > 0) t = t.substring(0, t.length() - 1);
        if (!t.matches("\\d{1,19}")) throw ToolFailure.usage("--max-size: not a size: " + Terminal.excerpt(text));
        java.math.BigInteger v = new java.math.BigInteger(t).shiftLeft(shift);
        if (v.bitLength() > 63) throw ToolFailure.usage("--max-size: at most " + Long.MAX_VALUE + " bytes");
        return v.longValueExact();
    }
}

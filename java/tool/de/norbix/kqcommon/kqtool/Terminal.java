package de.norbix.kqcommon.kqtool;

/**
 * Text from a controller or a client on its way to a terminal: control characters (C0, DEL, C1)
 * shown as {@code \x1b}, so no colour, title, bell or carriage return of theirs takes effect, the
 * bidirectional-text controls (which reorder what follows them on the line) as {@code \u202e}, and
 * a lone surrogate (not UTF-8 on the way out) as U+FFFD. JSON has its own escapes and skips this.
 */
final class Terminal {
    private Terminal() {}

    static String safe(String s) {
        if (s == null) return null;
        StringBuilder b = new StringBuilder(s.length());
        for (int i = 0; i < s.length(); i++) {
            char c = s.charAt(i);
            if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
                b.append("\\x").append(Character.forDigit(c >> 4, 16)).append(Character.forDigit(c & 15, 16));
            } else if (bidiControl(c)) {
                b.append(String.format("\\u%04x", (int) c));
            } else if (Character.isHighSurrogate(c) && i + 1 < s.length() && Character.isLowSurrogate(s.charAt(i + 1))) {
                b.append(c).append(s.charAt(++i));
            } else if (Character.isSurrogate(c)) {
                b.append('\uFFFD');
            } else {
                b.append(c);
            }
        }
        return b.toString();
    }

    /**
     * The embeddings, overrides and isolates (U+202A-U+202E, U+2066-U+2069) and the three marks
     * (left-to-right U+200E, right-to-left U+200F, Arabic letter U+061C).
     */
    static boolean bidiControl(char c) {
        return (c >= '\u202a' && c <= '\u202e') || (c >= '\u2066' && c <= '\u2069') || c == '\u200e' || c == '\u200f'
                || c == '\u061c';
    }

    /** The most of one input a message repeats. */
    static final int EXCERPT = 100;

    /** {@code s}, or where longer than {@code max}, its start and how long it is: a 10 MB line is not echoed whole. */
    static String shorten(String s, int max) {
        if (s == null || s.length() <= max) return s;
        return s.substring(0, max) + "... (" + s.length() + " characters)";
    }

    /** An input as a message quotes it: at most {@link #EXCERPT} characters of it. */
    static String excerpt(String s) {
        return shorten(s, EXCERPT);
    }
}

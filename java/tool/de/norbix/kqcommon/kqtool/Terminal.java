package de.norbix.kqcommon.kqtool;

/**
 * Text from a controller or a client on its way to a terminal: control characters (C0, DEL, C1)
 * shown as {@code \x1b}, so no colour, title, bell or carriage return of theirs takes effect, and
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
}

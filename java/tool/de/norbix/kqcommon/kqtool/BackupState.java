package de.norbix.kqcommon.kqtool;

import java.nio.charset.StandardCharsets;
import java.io.InputStream;
import java.nio.channels.Channels;
import java.nio.channels.SeekableByteChannel;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.Map;
import java.util.TreeMap;

/**
 * controllers.json of a backup repository: per copy (by its file name) the controller, its state
 * (ok or failed), the run since which it holds, and for a failed one the failure's message and the
 * SHA-256 of the copy it keeps (an ok controller's copy is the one in the tree). Written in one order, a line a controller, so that it changes only where a state does.
 */
final class BackupState {
    static final String FILE = "controllers.json";

    record Controller(String host, String state, String since, String message, String sha256) {
        boolean ok() {
            return "ok".equals(state);
        }
    }

    final Map<String, Controller> controllers = new TreeMap<>();

    /** The most the state file may hold: a line a controller, far more than any fleet's. */
    static final long MAX_BYTES = 64L << 20;

    /**
     * The state in {@code repo}: a plain file of the user's (never read through a link), refused above
     * {@link #MAX_BYTES} before it is read; an empty state where there is none.
     */
    static BackupState read(Path repo) throws Exception {
        BackupState s = new BackupState();
        Path file = repo.resolve(FILE);
        if (!Files.exists(file, LinkOption.NOFOLLOW_LINKS)) return s;
        String why = LocalFiles.notOwn(file, false);
        if (why != null) throw new ToolFailure("cannot read " + file + ": it " + why);
        byte[] bytes;
        try (SeekableByteChannel c = Files.newByteChannel(file, StandardOpenOption.READ, LinkOption.NOFOLLOW_LINKS);
                InputStream in = Channels.newInputStream(c)) {
            if (c.size() > MAX_BYTES) throw tooLarge(file);
            bytes = in.readNBytes((int) MAX_BYTES + 1);
        }
        if (bytes.length > MAX_BYTES) throw tooLarge(file);
        String text = new String(bytes, StandardCharsets.UTF_8);
        try {
            Reader r = new Reader(text);
            r.expect('{');
            if (!r.next('}')) {
                do {
                    String key = r.string();
                    r.expect(':');
                    if (key.equals("controllers")) {
                        r.expect('{');
                        if (!r.next('}')) {
                            do {
                                String copy = r.string();
                                // A name as pull gives them: nothing that reaches out of REPO (--prune removes these).
                                if (!copy.matches("[A-Za-z0-9_-][A-Za-z0-9._-]*")) {
                                    throw new IllegalArgumentException("not a copy's name: " + Terminal.safe(copy));
                                }
                                r.expect(':');
                                s.controllers.put(copy, controller(r));
                            } while (r.next(','));
                            r.expect('}');
                        }
                    } else {
                        r.string();
                    }
                } while (r.next(','));
                r.expect('}');
            }
        } catch (IllegalArgumentException e) {
            throw new ToolFailure("cannot read " + file + ": " + e.getMessage() + " (not written by kqtool backup?)");
        }
        return s;
    }

    private static ToolFailure tooLarge(Path file) {
        return new ToolFailure("cannot read " + file + ": larger than 64 MiB (not written by kqtool backup?)");
    }

    private static Controller controller(Reader r) {
        Map<String, String> f = new TreeMap<>();
        r.expect('{');
        do {
            String k = r.string();
            r.expect(':');
            f.put(k, r.nullableString());
        } while (r.next(','));
        r.expect('}');
        return new Controller(f.get("host"), f.get("state"), f.get("since"), f.get("message"), f.get("sha256"));
    }

    byte[] bytes(String name) {
        StringBuilder b = new StringBuilder("{\"name\":").append(Json.string(name)).append(",\"controllers\":{");
        String sep = "\n";
        for (Map.Entry<String, Controller> e : controllers.entrySet()) {
            Controller c = e.getValue();
            b.append(sep).append(' ').append(Json.string(e.getKey())).append(":{\"host\":").append(Json.string(c.host()))
                    .append(",\"state\":").append(Json.string(c.state())).append(",\"since\":").append(Json.string(c.since()))
                    .append(",\"message\":").append(Json.string(c.message())).append(",\"sha256\":")
                    .append(Json.string(c.sha256())).append('}');
            sep = ",\n";
        }
        return b.append("\n}}\n").toString().getBytes(StandardCharsets.UTF_8);
    }

    /** The little of JSON that this file holds: objects, strings, null. */
    private static final class Reader {
        private final String s;
        private int i;

        Reader(String s) {
            this.s = s;
        }

        private void space() {
            while (i < s.length() && Character.isWhitespace(s.charAt(i))) i++;
        }

        void expect(char c) {
            if (!next(c)) throw new IllegalArgumentException("'" + c + "' expected at offset " + i);
        }

        boolean next(char c) {
            space();
            if (i < s.length() && s.charAt(i) == c) {
                i++;
                return true;
            }
            return false;
        }

        String nullableString() {
            space();
            if (s.startsWith("null", i)) {
                i += 4;
                return null;
            }
            return string();
        }

        String string() {
            expect('"');
            StringBuilder b = new StringBuilder();
            while (true) {
                if (i >= s.length()) throw new IllegalArgumentException("unterminated string");
                char c = s.charAt(i++);
                if (c == '"') return b.toString();
                if (c != '\\') {
                    b.append(c);
                    continue;
                }
                if (i >= s.length()) throw new IllegalArgumentException("unterminated string");
                char e = s.charAt(i++);
                switch (e) {
                    case 'n': b.append('\n'); break;
                    case 'r': b.append('\r'); break;
                    case 't': b.append('\t'); break;
                    case 'u':
                        if (i + 4 > s.length()) throw new IllegalArgumentException("bad escape");
                        b.append((char) Integer.parseInt(s.substring(i, i + 4), 16));
                        i += 4;
                        break;
                    default: b.append(e);
                }
            }
        }
    }
}

package de.norbix.kqcommon.kqtool;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.PrintWriter;
import java.io.StringWriter;

/** One run of kqtool in this VM: exit code, text on standard output and error, raw bytes written to "-". */
record ToolRun(int code, String out, String err, byte[] stdout) {
    static ToolRun of(String... args) {
        return piped(new byte[0], args);
    }

    /** Runs with {@code stdin} as standard input for "-" and --password-stdin. */
    static synchronized ToolRun piped(byte[] stdin, String... args) {
        InputStream oldIn = Streams.stdin;
        OutputStream oldOut = Streams.stdout;
        ByteArrayOutputStream raw = new ByteArrayOutputStream();
        Streams.stdin = new ByteArrayInputStream(stdin);
        Streams.stdout = raw;
        try {
            StringWriter out = new StringWriter();
            StringWriter err = new StringWriter();
            int code = KqTool.execute(args, new PrintWriter(out), new PrintWriter(err));
            return new ToolRun(code, out.toString(), err.toString(), raw.toByteArray());
        } finally {
            Streams.stdin = oldIn;
            Streams.stdout = oldOut;
        }
    }

    /** The first line on standard error. */
    String firstError() {
        return err.lines().findFirst().orElse("");
    }
}

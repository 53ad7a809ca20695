package de.norbix.kqcommon.kqtool;

import de.norbix.kqcommon.tools.KQControllerTools;
import java.net.Inet4Address;
import java.net.Inet6Address;
import java.net.InetAddress;
import java.net.NetworkInterface;
import java.net.SocketException;
import java.net.UnknownHostException;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Controller host texts. A numeric address is checked before anything is sent: the library would
 * take a bad IPv4 text as 255.255.255.255 (or refuse it only after its waits), and reads octets
 * with leading zeros as octal over UDP. A host name is resolved here, to the family asked for.
 */
final class Hosts {
    private Hosts() {}

    /** A controller as given and the numeric address the library gets for it. */
    record Host(String text, String address) {
        boolean named() {
            return !text.equals(address);
        }

        /** "192.0.2.10", or "ctl-7 (192.0.2.10)" for a name. */
        String shown() {
            return named() ? text + " (" + address + ")" : text;
        }
    }

    private static final Pattern DOTTED = Pattern.compile("(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})");
    private static final Pattern LABEL = Pattern.compile("[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?");

    /**
     * Checks {@code text}: returns the numeric address to use, or null for a host name still to be
     * resolved.
     *
     * @throws ToolFailure (exit code 2) for a text that is neither an address of the family nor a host name
     */
    static String check(String text, boolean ipv6) throws ToolFailure {
        if (text.isEmpty()) throw ToolFailure.usage("no host given");
        // No name (253) or address text is this long; the message quotes only its start.
        if (text.length() > 300) throw ToolFailure.usage("not an address or host name: " + Terminal.excerpt(text));
        if (text.contains("://") || text.matches("[^:]*:\\d*|\\[.*\\]:\\d*")) {
            throw ToolFailure.usage(text + ": give the host alone, without a port or URL: the ports are fixed (TFTP 69,"
                    + " STFTP 57007). To test against a server on other ports, run it and kqtool in a private network"
                    + " namespace, where it can take those ports (docs/kqtool.md)");
        }
        if (text.indexOf(':') >= 0) {
            String address = ipv6Literal(text);
            if (!ipv6) throw ToolFailure.usage(text + " is an IPv6 address: add --ipv6 (STFTP only)");
            return address;
        }
        if (text.matches("[0-9.]+")) {
            String address = ipv4Literal(text);
            if (ipv6) throw ToolFailure.usage(text + " is an IPv4 address: leave out --ipv6");
            return address;
        }
        if (!isHostName(text)) throw ToolFailure.usage("not an address or host name: " + text);
        return null;
    }

    /** Checks and, for a name, resolves {@code text} to an address of the family. */
    static Host resolve(String text, boolean ipv6) throws ToolFailure {
        String numeric = check(text, ipv6);
        if (numeric != null) return new Host(text, numeric);
        InetAddress[] all;
        try {
            all = InetAddress.getAllByName(text);
        } catch (UnknownHostException e) {
            throw new ToolFailure("cannot resolve host name " + text);
        }
        for (InetAddress a : all) {
            if (ipv6 ? a instanceof Inet6Address : a instanceof Inet4Address) return new Host(text, numeric(a));
        }
        throw new ToolFailure(text + " has no " + (ipv6 ? "IPv6" : "IPv4") + " address"
                + (ipv6 ? " (leave out --ipv6 for IPv4)" : " (add --ipv6 for IPv6, STFTP only)"));
    }

    /**
     * What tells controllers apart: the address in one canonical form, with its scope as a number
     * ("0::1" and "::1" are one; "fe80::1%1" and "fe80::1%2" are two).
     */
    static String identity(String address) {
        int pct = address.indexOf('%');
        String a = pct < 0 ? address : address.substring(0, pct);
        long scope = 0;
        try {
            if (pct >= 0) scope = Long.parseLong(address.substring(pct + 1));
            // A numeric text is parsed, never looked up.
            a = InetAddress.getByName(a).getHostAddress();
        } catch (UnknownHostException | NumberFormatException e) {
            // compared as it is
        }
        return scope == 0 ? a : a + "%" + scope;
    }

    private static String ipv4Literal(String text) throws ToolFailure {
        Matcher m = DOTTED.matcher(text);
        if (!m.matches()) throw ToolFailure.usage("not an IPv4 address: " + text + " (four numbers 0 to 255 with dots)");
        for (int i = 1; i <= 4; i++) {
            String part = m.group(i);
            if (Integer.parseInt(part) > 255) {
                throw ToolFailure.usage("not an IPv4 address: " + text + " (" + part + " is over 255)");
            }
            if (part.length() > 1 && part.charAt(0) == '0') {
                // Some readers of address texts take a leading zero as octal: 010 would be 8.
                throw ToolFailure.usage("not an IPv4 address: " + text + " (" + part + ": no leading zeros)");
            }
        }
        return text;
    }

    /** An IPv6 literal, with optional brackets and a %scope number or interface name; the text the library gets. */
    private static String ipv6Literal(String text) throws ToolFailure {
        String t = text.startsWith("[") && text.endsWith("]") ? text.substring(1, text.length() - 1) : text;
        String scope = "";
        int pct = t.indexOf('%');
        if (pct >= 0) {
            scope = t.substring(pct + 1);
            t = t.substring(0, pct);
            if (!scope.matches("\\d{1,10}")) scope = Integer.toString(interfaceIndex(text, scope));
        }
        if (!t.matches("[0-9A-Fa-f:.]+") || !t.contains(":")) throw ToolFailure.usage("not an IPv6 address: " + text);
        try {
            // With a colon in it, the text is parsed as a literal, never looked up.
            InetAddress.getByName(t);
        } catch (UnknownHostException e) {
            throw ToolFailure.usage("not an IPv6 address: " + text);
        }
        return scope.isEmpty() ? t : t + "%" + scope;
    }

    private static int interfaceIndex(String text, String name) throws ToolFailure {
        try {
            NetworkInterface n = NetworkInterface.getByName(name);
            if (n != null && n.getIndex() > 0) return n.getIndex();
        } catch (SocketException e) {
            // reported below
        }
        throw ToolFailure.usage("not an IPv6 address: " + text + " (no network interface " + name + ")");
    }

    static boolean isHostName(String text) {
        String t = text.endsWith(".") ? text.substring(0, text.length() - 1) : text;
        if (t.isEmpty() || t.length() > 253) return false;
        String[] labels = t.split("\\.", -1);
        for (String l : labels) if (!LABEL.matcher(l).matches()) return false;
        // A last label of digits only would make it an address, not a name.
        return !labels[labels.length - 1].matches("\\d+");
    }

    /** A resolved address as the library reads it: IPv4 dotted, IPv6 in normal form with a numeric scope. */
    private static String numeric(InetAddress a) throws ToolFailure {
        if (a instanceof Inet4Address) return a.getHostAddress();
        String text = a.getHostAddress();
        int pct = text.indexOf('%');
        if (pct >= 0) text = text.substring(0, pct);
        try {
            Native.ready();
            text = KQControllerTools.ipv6Trim(text);
        } catch (Exception e) {
            // the full form is as good for the library
        }
        int scope = ((Inet6Address) a).getScopeId();
        return scope > 0 ? text + "%" + scope : text;
    }
}

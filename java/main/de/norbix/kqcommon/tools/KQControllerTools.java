package de.norbix.kqcommon.tools;

/**
 * The native methods of the controller tools library. Call {@link #init()} once before any
 * other method. Load the library first, for example with {@link #loadLibrary()}.
 */
public final class KQControllerTools {
    private KQControllerTools() {}

    /**
     * Loads the build of the native library that fits this VM (64- or 32-bit): from
     * java.library.path where it is there, otherwise from the release jar that holds this class,
     * which carries the library of every platform (copied into a private per-user directory and
     * checked against its SHA-256 first).
     *
     * @throws UnsatisfiedLinkError naming the platform, where neither has a library for it
     */
    public static void loadLibrary() {
        String model = System.getProperty("sun.arch.data.model", "64");
        String name = "32".equals(model) ? "KQControllerToolsJNI" : "KQControllerToolsJNI64";
        NativeBundle.load(name);
    }

    /** May leave java.lang.Exception pending where the socket layer cannot start. */
    public static native void init() throws Exception;

    public static native byte[] Hex2Bytes(byte[] hex);
    public static native byte[] Bytes2Hex(byte[] data);
    public static native String ipv4Trim(String address) throws java.net.UnknownHostException;
    public static native String ipv6Trim(String address) throws java.net.UnknownHostException;

    public static native byte[] getHash(char[] text);

    public static native byte[] _Encrypt(byte[] key, byte[] data);
    public static native byte[] _Encrypt(byte[] data);
    public static native byte[] _Decrypt(byte[] key, byte[] data);
    public static native byte[] _Decrypt(byte[] data);
    public static native byte[] _AesEncrypt(byte[] key, byte[] block);
    public static native byte[] _AesDecrypt(byte[] key, byte[] block);

    public static native byte[] keyCreate(boolean cryptActive, String password);
    public static native byte[] keyModify(boolean cryptActive, byte[] key);
    public static native boolean keyIsValid(byte[] key);
    public static native boolean cryptActiv(byte[] key);

    public static native byte[] _getCID(byte[] otid, byte[] pw, String text)
            throws KQControllerConfigException;

    public static native void tftpSend(String host, String fileName, byte[] data)
            throws KQControllerConfigWriteException;
    public static native byte[] tftpRecv(String host, String fileName)
            throws KQControllerConfigReadException;

    public static native void stftpSend(boolean ipv6, boolean largeBlocks, boolean encrypted,
                                        String host, String fileName, byte[] data)
            throws KQControllerConfigWriteException, KQControllerConfigReadException;
    public static native byte[] stftpRecv(boolean ipv6, boolean largeBlocks, boolean encrypted,
                                          String host, String fileName)
            throws KQControllerConfigReadException;
}

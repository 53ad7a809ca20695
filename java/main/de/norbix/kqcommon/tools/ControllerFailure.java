package de.norbix.kqcommon.tools;

/**
 * A transfer's failure as a program reads it: its {@link #kind()} and, for a controller's own
 * ERROR, the code the controller sent. {@link KQControllerConfigReadException} and
 * {@link KQControllerConfigWriteException} implement it.
 */
public interface ControllerFailure {
    /**
     * What made the transfer fail.
     *
     * @return the kind; {@link FailureKind#UNKNOWN} for an exception the library did not make
     */
    FailureKind kind();

    /**
     * The controller's ERROR code, for {@link FailureKind#CONTROLLER_ERROR}.
     *
     * @return the code (0 to 65535), or -1 for every other kind
     */
    int controllerErrorCode();
}

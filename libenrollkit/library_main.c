/* The registration library's own translation unit. Its code lives in the core archive,
 * linked whole; nothing is defined here. */
typedef int enrollkit_library_main_unused;

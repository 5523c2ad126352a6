// Product commands the end-to-end tests run against the test tree.
#ifndef KX_TESTS_SUPPORT_PRODUCTS_H_
#define KX_TESTS_SUPPORT_PRODUCTS_H_

namespace testsupport {

// tar keeping the user extended attributes, where the DOS attributes and the
// server's entry records (attribute word, rights mask, space limit, creation
// date) live: the product that gives back everything it is given.
inline constexpr char kTarXattrs[] = "tar --xattrs --xattrs-include='user.*'";

}  // namespace testsupport

#endif  // KX_TESTS_SUPPORT_PRODUCTS_H_

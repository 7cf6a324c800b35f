/*
 * Appends icons to a vector and hands them back by position.
 */
#include "ImageList.h"

int TImageList::Add(const QIcon& icon) {
    FImages.push_back(icon);
    return Count() - 1;
}

QIcon TImageList::Image(int index) const {
    if (index < 0 || index >= Count()) return {};
    return FImages[index];
}

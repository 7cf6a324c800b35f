// The image list of the file list (ImageList1): the row icons, added once and never cleared.
#pragma once

#include <QIcon>

#include <vector>

class TImageList {
public:
    // The list stops growing here; rows then fall back to image 0.
    static constexpr int MaxImages = 32766;

    int Count() const { return static_cast<int>(FImages.size()); }
    int Add(const QIcon& icon);
    // An index outside the list gives an empty icon.
    QIcon Image(int index) const;

private:
    std::vector<QIcon> FImages;
};

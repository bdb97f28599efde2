#pragma once

#include <QWidget>
#include <vector>

namespace quorvel::shell {

/// The live graph of the total download and upload speed in the popover's header. The owner
/// assigns both histories (bytes per second, oldest first) on every update; each assignment
/// redraws. Main thread only.
class SparklineView final : public QWidget {
    Q_OBJECT
public:
    explicit SparklineView(QWidget* parent = nullptr);

    void setDownloadSamples(std::vector<double> samples);
    void setUploadSamples(std::vector<double> samples);
    const std::vector<double>& downloadSamples() const { return download_; }
    const std::vector<double>& uploadSamples() const { return upload_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<double> download_;
    std::vector<double> upload_;
};

}  // namespace quorvel::shell

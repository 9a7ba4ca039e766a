// Helpers shared by the OCR program's tests: temporary folders, rendered
// images, tiny hand-made ONNX models and running the program.
#pragma once

#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace onnx {
class ModelProto;
class NodeProto;
} // namespace onnx

namespace ocrtool::test {

// A fresh folder removed when the object goes away.
class TemporaryFolder {
  public:
    TemporaryFolder();
    ~TemporaryFolder();
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

void writeFile(const std::string &path, const std::string &bytes);
std::string readFile(const std::string &path);

// Black text lines on white, drawn with OpenCV's Hershey font.
cv::Mat renderLines(const std::vector<std::string> &lines, double fontScale = 1.0, int thickness = 2);

// The folder of the installed models, or empty when they were not fetched.
std::string installedModelFolder();

struct ProcessResult {
    int status = -1;
    std::string out;
    std::string err;
};
// The OCR program run to its end. Given `whileRunning`, its standard input
// is a pipe: the function gets the pipe's writing end once the program is
// up, and the pipe is closed after it.
ProcessResult runOcrProgram(const std::vector<std::string> &arguments,
                            const std::function<void(int input)> &whileRunning = {});

// Serialised single-node (or small) models built in memory.
struct TinyModel {
    explicit TinyModel(int opset);
    ~TinyModel();
    TinyModel(const TinyModel &) = delete;
    TinyModel &operator=(const TinyModel &) = delete;
    TinyModel(TinyModel &&other) noexcept : model(other.model) { other.model = nullptr; }
    void input(const std::string &name);
    void output(const std::string &name);
    void constant(const std::string &name, const std::vector<int64_t> &shape, const std::vector<float> &values);
    void intConstant(const std::string &name, const std::vector<int64_t> &shape, const std::vector<int64_t> &values);
    onnx::NodeProto &node(const std::string &op, const std::vector<std::string> &inputs,
                          const std::vector<std::string> &outputs);
    void metadata(const std::string &key, const std::string &value);
    std::string bytes() const;
    void save(const std::string &path) const;

    onnx::ModelProto *model;
};

void setInts(onnx::NodeProto &node, const std::string &name, const std::vector<int64_t> &values);
void setInt(onnx::NodeProto &node, const std::string &name, int64_t value);
void setFloat(onnx::NodeProto &node, const std::string &name, float value);
void setString(onnx::NodeProto &node, const std::string &name, const std::string &value);

} // namespace ocrtool::test

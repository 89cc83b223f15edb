/*
 * Turns a sample record into archive bytes and back. Both directions run the same serialize
 * template, so the order and types of its fields are the stored format. Exceptions raised while
 * decoding are logged and answered with a default record.
 */
#include "actions/AudioSampleArchive.h"

#include "Log.h"
#include "portable_binary_archive.h"

#include <cstring>
#include <sstream>
#include <stdexcept>

namespace boost::serialization {

template <class Archive>
void serialize(Archive& ar, Norvak::JuceNorvakLib::ISamplesManager::AudioSample& sample, const unsigned int)
{
    // The whole array is stored, bytes after the terminator included, so the number of chars does
    // not depend on the path.
    for (char& c : sample.path) ar& c;
    ar& sample.pathLength;
    ar& sample.indexerId;
    ar& sample.fileIndex;
}

} // namespace boost::serialization

namespace Norvak::WrapperLib {

std::string SerializeAudioSample(const AudioSample& sample)
{
    std::ostringstream out;
    {
        // The inner block destroys the archive before the stream is read, so anything written on
        // closing is included.
        boost::archive::portable_binary_oarchive oa(*out.rdbuf(), 0);
        AudioSample copy = sample;
        oa << copy;
    }
    return out.str();
}

AudioSample DeserializeAudioSample(const std::string& bytes)
{
    AudioSample read;
    try {
        std::istringstream in(bytes);
        boost::archive::portable_binary_iarchive ia(*in.rdbuf(), 0);
        ia >> read;
        // The last byte is tested before strlen runs, which keeps strlen inside the array. "a.wav"
        // passes only with length 5.
        if (read.pathLength >= sizeof(read.path) || read.path[sizeof(read.path) - 1] != '\0' ||
            std::strlen(read.path) != read.pathLength)
            throw std::length_error("the path does not agree with its length");
        return read;
    } catch (const boost::archive::archive_exception& e) {
        // This handler must precede the std::exception one, which would also catch archive
        // exceptions.
        CLog::Log("parameters", CLog::eError,
            "[AudioSample]: Unable to deserialize audio sample data, boost exception: ", e.what());
    } catch (const std::exception& e) {
        CLog::Log("parameters", CLog::eError, "[AudioSample]: Unable to deserialize audio sample data with error : ",
            e.what());
    } catch (...) {
        CLog::Log("parameters", CLog::eError, "[AudioSample]: Unable to deserialize audio sample data");
    }
    return AudioSample();
}

AudioSample DeserializeAudioSample(const void* data, uint32_t size)
{
    return DeserializeAudioSample(data && size ? std::string(static_cast<const char*>(data), size) : std::string());
}

} // namespace Norvak::WrapperLib
